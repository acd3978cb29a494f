#include "platform/unicode.h"

#include <algorithm>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "platform/error.h"

namespace platform::unicode {
namespace {

UChar32 firstScalar(std::string_view character) {
    if (character.empty()) return U_SENTINEL;
    UChar32 c = 0;
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), i, static_cast<int32_t>(character.size()), c);
    return c;
}

bool isTrimmable(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || u_charType(c) == U_SPACE_SEPARATOR ||
           u_charType(c) == U_LINE_SEPARATOR || u_charType(c) == U_PARAGRAPH_SEPARATOR;
}

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

} // namespace

std::u16string toUtf16(std::string_view text) {
    auto s = fromUtf8(text);
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<std::size_t>(s.length()));
}

std::string toUtf8(std::u16string_view text) {
    return utf8(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())));
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        utext_close(ut);
        throw Error("Could not create a character iterator.");
    }
    it->setText(ut, status);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    it.reset();
    utext_close(ut);
    return out;
}

std::size_t characterCount(std::string_view text) { return characters(text).size(); }

std::string_view firstCharacters(std::string_view text, std::size_t count) {
    const auto parts = characters(text);
    if (parts.size() <= count)
        return text;
    return text.substr(0, static_cast<std::size_t>(parts[count].data() - text.data()));
}

std::string_view lastCharacters(std::string_view text, std::size_t count) {
    const auto parts = characters(text);
    if (parts.size() <= count)
        return text;
    if (count == 0)
        return text.substr(text.size());
    return text.substr(static_cast<std::size_t>(parts[parts.size() - count].data() - text.data()));
}

std::string lowercased(std::string_view text) {
    auto s = fromUtf8(text);
    s.toLower(icu::Locale::getRoot());
    return utf8(s);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return fromUtf8(a).caseCompare(fromUtf8(b), U_FOLD_CASE_DEFAULT) == 0;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) throw Error("Unicode normalisation data is unavailable.");
    auto na = nfd->normalize(fromUtf8(a), status);
    auto nb = nfd->normalize(fromUtf8(b), status);
    return U_SUCCESS(status) && na == nb;
}

std::string canonicallyDecomposed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) throw Error("Unicode normalisation data is unavailable.");
    auto decomposed = nfd->normalize(fromUtf8(text), status);
    if (U_FAILURE(status)) throw Error("Could not normalise a text.");
    return utf8(decomposed);
}

std::string_view trimmed(std::string_view text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(data, next, length, c);
        if (!isTrimmable(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(data, begin, previous, c);
        if (!isTrimmable(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string withoutEdgePunctuation(std::string_view text) {
    static const Regex edges("\\A\\p{P}+|\\p{P}+\\z");
    const std::u16string utf16 = toUtf16(text);
    std::size_t begin = 0;
    std::size_t end = utf16.size();
    for (const auto& [matchBegin, matchEnd] : edges.matchesUtf16(utf16)) {
        if (matchBegin == 0) begin = std::max(begin, matchEnd);
        if (matchEnd == utf16.size()) end = std::min(end, matchBegin);
    }
    if (begin >= end) return {};
    return toUtf8(std::u16string_view(utf16).substr(begin, end - begin));
}

bool isLetter(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool isNumber(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespace(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, bool caseInsensitive) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    impl_->pattern.reset(
        icu::RegexPattern::compile(fromUtf8(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status)) impl_->pattern.reset();
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::valid() const { return impl_ && impl_->pattern; }

std::vector<std::pair<std::size_t, std::size_t>> Regex::matchesUtf16(std::u16string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (!valid()) return out;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size())); // read-only alias
    std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return out;
    while (matcher->find(status) && U_SUCCESS(status)) {
        out.emplace_back(static_cast<std::size_t>(matcher->start(status)), static_cast<std::size_t>(matcher->end(status)));
    }
    return out;
}

std::vector<std::string> Regex::matches(std::string_view text) const {
    const std::u16string u16 = toUtf16(text);
    std::vector<std::string> out;
    for (auto [begin, end] : matchesUtf16(u16)) {
        out.push_back(toUtf8(std::u16string_view(u16).substr(begin, end - begin)));
    }
    return out;
}

bool Regex::fullMatch(std::string_view text) const {
    if (!valid()) return false;
    UErrorCode status = U_ZERO_ERROR;
    auto input = fromUtf8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return false;
    const bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

std::string Regex::escapedPattern(std::string_view literal) {
    // ICU treats a backslash before any ASCII punctuation as that character itself.
    static constexpr std::string_view metacharacters = "\\*?+[](){}^$|./-&~";
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        if (metacharacters.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace platform::unicode
