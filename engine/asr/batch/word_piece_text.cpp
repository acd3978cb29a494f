#include "engine/asr/batch/word_piece_text.h"

#include "platform/unicode.h"

namespace corvenna::word_piece_text {
namespace {

bool isSpaceOrPunctuation(char32_t c) {
    return c == U'\t' || isSpaceSeparator(c) || isPunctuation(c);
}

} // namespace

bool isPunctuation(char32_t scalar) {
    return platform::unicode::generalCategory(scalar).starts_with('P');
}

bool isSymbol(char32_t scalar) {
    return platform::unicode::generalCategory(scalar).starts_with('S');
}

bool isSpaceSeparator(char32_t scalar) {
    return platform::unicode::generalCategory(scalar) == "Zs";
}

bool isMarked(std::string_view piece) {
    return piece.starts_with(kWordBoundary) || piece.starts_with(' ');
}

std::string withBoundariesAsSpaces(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        if (text.starts_with(kWordBoundary)) {
            result += ' ';
            text.remove_prefix(kWordBoundary.size());
        } else {
            result += text.front();
            text.remove_prefix(1);
        }
    }
    return result;
}

bool isPunctuationOrSymbolOnly(std::string_view text) {
    if (text.empty())
        return false;
    for (const char32_t c : platform::unicode::scalars(text)) {
        if (!isPunctuation(c) && !isSymbol(c))
            return false;
    }
    return true;
}

std::u32string trimmedScalars(std::string_view text, bool (*edge)(char32_t)) {
    auto scalars = platform::unicode::scalars(text);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && edge(scalars[begin]))
        ++begin;
    while (end > begin && edge(scalars[end - 1]))
        --end;
    return scalars.substr(begin, end - begin);
}

std::string trimmedOfSpacesAndPunctuation(std::string_view text) {
    return platform::unicode::fromScalars(trimmedScalars(text, isSpaceOrPunctuation));
}

} // namespace corvenna::word_piece_text
