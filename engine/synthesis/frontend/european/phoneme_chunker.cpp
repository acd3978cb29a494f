#include "engine/synthesis/frontend/european/phoneme_chunker.h"

#include "platform/unicode.h"

#include <algorithm>

namespace corvenna::PhonemeChunker {
namespace {

namespace unicode = platform::unicode;

// The text cut into units: each scalar, or each character.
std::vector<std::string_view> units(std::string_view text, bool scalars) {
    if (!scalars)
        return unicode::characters(text);
    std::vector<std::string_view> out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t i = 1; i <= text.size(); ++i) {
        // A scalar of valid UTF-8 starts at every byte that is not a continuation byte.
        if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            out.push_back(text.substr(start, i - start));
            start = i;
        }
    }
    return out;
}

bool isWhiteSpace(std::string_view unit) {
    return unicode::isWhitespace(unit);
}

void appendChunk(std::string_view run, std::vector<std::string>& pieces) {
    const std::string_view trimmed = unicode::trimmed(run);
    if (!trimmed.empty())
        pieces.emplace_back(trimmed);
}

} // namespace

const CanonicalTextSet& defaultBoundaryPunctuation() {
    static const CanonicalTextSet marks{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return marks;
}

std::vector<std::string> chunk(std::string_view rawText, std::int64_t maxLength,
                               const CanonicalTextSet& boundaryPunctuation, bool countsUnicodeScalars) {
    const std::string text = unicode::withInvalidUtf8Replaced(rawText);
    // Zero would never advance; no caller asks for less than one unit.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 1));
    const std::vector<std::string_view> all = units(text, countsUnicodeScalars);
    std::vector<std::string> pieces;
    if (all.empty())
        return pieces;
    if (all.size() <= limit) {
        appendChunk(text, pieces);
        return pieces;
    }
    // The units [from, to) as one text: they lie next to each other in the text.
    auto run = [&](std::size_t from, std::size_t to) {
        const char* begin = all[from].data();
        const char* end = all[to - 1].data() + all[to - 1].size();
        return std::string_view(begin, static_cast<std::size_t>(end - begin));
    };
    std::size_t start = 0;
    while (start < all.size() && isWhiteSpace(all[start]))
        ++start;
    while (all.size() - start > limit) {
        std::size_t end = start + limit;
        for (std::size_t i = start + limit - 1; i >= start + 1; --i) {
            if (isWhiteSpace(all[i]) || boundaryPunctuation.contains(all[i])) {
                end = i + 1;
                break;
            }
        }
        appendChunk(run(start, end), pieces);
        start = end;
        while (start < all.size() && isWhiteSpace(all[start]))
            ++start;
    }
    if (start < all.size())
        appendChunk(run(start, all.size()), pieces);
    return pieces;
}

} // namespace corvenna::PhonemeChunker
