#include "engine/asr/vocabulary/vocabulary_term_sanitizer.h"

#include "platform/unicode.h"

#include <algorithm>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

bool isControl(char32_t scalar) {
    const auto category = unicode::generalCategory(scalar);
    return category == "Cc" || category == "Cf";
}

bool isPlainCharacter(char32_t scalar) {
    return unicode::isInCategoryClass(scalar, 'L') || unicode::isInCategoryClass(scalar, 'M') ||
           unicode::generalCategory(scalar) == "Zs" || scalar == U'\t' || scalar == U'-' || scalar == U'\'';
}

// Drops line breaks and white space other than U+0020, character by character.
std::string withoutBreaksAndTabs(std::string_view text) {
    std::string kept;
    unicode::forEachCharacter(text, [&](std::string_view character) {
        const char32_t first = unicode::decodeScalar(character, 0).scalar;
        const bool drop = isVocabularyLineBreak(first) || (unicode::isWhitespace(first) && first != U' ');
        if (!drop)
            kept += character;
        return true;
    });
    return kept;
}

} // namespace

bool isVocabularyLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

SanitizedVocabularyTerm sanitizeVocabularyTerm(std::string_view text) {
    SanitizedVocabularyTerm result;
    std::u32string scalars = unicode::scalars(text);
    if (std::any_of(scalars.begin(), scalars.end(), isControl)) {
        result.warnings.emplace_back("contains control characters");
        result.sanitized = withoutBreaksAndTabs(text);
        scalars = unicode::scalars(result.sanitized);
    } else {
        result.sanitized = std::string(text);
    }
    if (unicode::diacriticFolded(result.sanitized) != unicode::canonicallyComposed(result.sanitized))
        result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    if (std::any_of(scalars.begin(), scalars.end(), unicode::isDecimalDigit))
        result.warnings.emplace_back("contains numbers");
    if (!std::all_of(scalars.begin(), scalars.end(), isPlainCharacter))
        result.warnings.emplace_back("contains unusual characters");
    return result;
}

} // namespace corvenna
