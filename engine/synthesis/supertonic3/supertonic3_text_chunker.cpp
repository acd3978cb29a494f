#include "engine/synthesis/supertonic3/supertonic3_text_chunker.h"

#include "platform/unicode.h"

#include <array>
#include <functional>

namespace corvenna::Supertonic3TextChunker {
namespace {

namespace unicode = platform::unicode;

constexpr std::array<std::string_view, 21> kAbbreviations{
    "Dr.",   "Mr.",  "Mrs.", "Ms.", "Prof.", "Sr.",  "Jr.", "St.",  "Ave.", "Rd.",  "Blvd.",
    "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};

const unicode::Regex& paragraphBreak() {
    static const unicode::Regex regex("\\n\\s*\\n");
    return regex;
}

const unicode::Regex& sentenceEnd() {
    static const unicode::Regex regex("([.!?])\\s+");
    return regex;
}

std::string trimmed(std::string_view text) {
    return std::string(unicode::trimmed(text));
}

// Trims space separators and tabs only, not line breaks.
std::u16string_view trimmedSpacesAndTabs(std::u16string_view text) {
    const auto isBlank = [](char16_t unit) {
        return unit == u'\t' || unicode::generalCategory(static_cast<char32_t>(unit)) == "Zs";
    };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::int64_t length(std::string_view text) {
    return static_cast<std::int64_t>(unicode::characterCount(text));
}

using Overflow = std::function<void(const std::string&, std::vector<std::string>&)>;

// Packs the pieces greedily with the joint; a piece longer than maxLen goes to overflow when there is one,
// else becomes a chunk of its own.
void pack(const std::vector<std::string>& pieces, int maxLen, std::string_view joint,
          const Overflow& overflow, std::vector<std::string>& out) {
    std::string current;
    std::int64_t currentLength = 0;
    const std::int64_t jointLength = length(joint);
    const auto flush = [&] {
        std::string done = trimmed(current);
        if (!done.empty())
            out.push_back(std::move(done));
        current.clear();
        currentLength = 0;
    };
    for (const std::string& raw : pieces) {
        const std::string piece = trimmed(raw);
        if (piece.empty())
            continue;
        const std::int64_t pieceLength = length(piece);
        if (overflow && pieceLength > maxLen) {
            flush();
            overflow(piece, out);
            continue;
        }
        if (!current.empty() && currentLength + pieceLength + jointLength > maxLen)
            flush();
        if (current.empty()) {
            current = piece;
            currentLength = pieceLength;
        } else {
            current += joint;
            current += piece;
            currentLength += jointLength + pieceLength;
        }
    }
    flush();
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    unicode::forEachCharacter(text, [&](std::string_view character) {
        if (unicode::isWhitespace(character)) {
            if (!word.empty())
                out.push_back(std::move(word));
            word.clear();
        } else {
            word += character;
        }
        return true;
    });
    if (!word.empty())
        out.push_back(std::move(word));
    return out;
}

std::vector<std::string> commaPieces(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t comma = text.find(','); comma != std::string_view::npos; comma = text.find(',', start)) {
        out.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    out.emplace_back(text.substr(start));
    return out;
}

void packWords(const std::string& text, int maxLen, std::vector<std::string>& out) {
    pack(words(text), maxLen, " ", nullptr, out);
}

void packCommas(const std::string& text, int maxLen, std::vector<std::string>& out) {
    pack(
        commaPieces(text), maxLen, ", ",
        [maxLen](const std::string& piece, std::vector<std::string>& into) {
            packWords(piece, maxLen, into);
        },
        out);
}

void packSentences(const std::string& text, int maxLen, std::vector<std::string>& out) {
    pack(
        splitSentences(text), maxLen, " ",
        [maxLen](const std::string& piece, std::vector<std::string>& into) {
            packCommas(piece, maxLen, into);
        },
        out);
}

} // namespace

std::vector<std::string> splitParagraphs(std::string_view text) {
    if (!paragraphBreak().valid())
        return {std::string(text)};
    const std::u16string utf16 = unicode::toUtf16(text);
    const std::u16string_view view(utf16);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (const auto& [begin, end] : paragraphBreak().matchesUtf16(view)) {
        out.push_back(unicode::toUtf8(view.substr(start, begin - start)));
        start = end;
    }
    if (start < view.size())
        out.push_back(unicode::toUtf8(view.substr(start)));
    if (out.empty())
        return {std::string(text)};
    return out;
}

std::vector<std::string> splitSentences(std::string_view text) {
    if (!sentenceEnd().valid())
        return {std::string(text)};
    const std::u16string utf16 = unicode::toUtf16(text);
    const std::u16string_view view(utf16);
    const auto matches = sentenceEnd().matchGroupsUtf16(view);
    if (matches.empty())
        return {std::string(text)};
    std::vector<std::string> out;
    std::size_t start = 0;
    for (const auto& match : matches) {
        const auto [begin, end] = *match.groups[0];
        const auto [markBegin, markEnd] = *match.groups[1];
        const std::string candidate =
            unicode::toUtf8(trimmedSpacesAndTabs(view.substr(start, begin - start))) +
            unicode::toUtf8(view.substr(markBegin, markEnd - markBegin));
        bool abbreviation = false;
        for (const std::string_view entry : kAbbreviations)
            abbreviation = abbreviation || candidate.ends_with(entry);
        if (abbreviation)
            continue;
        out.push_back(unicode::toUtf8(view.substr(start, end - start)));
        start = end;
    }
    if (start < view.size())
        out.push_back(unicode::toUtf8(view.substr(start)));
    if (out.empty())
        return {std::string(text)};
    return out;
}

std::vector<std::string> chunk(std::string_view text, int maxLen) {
    const std::string whole = trimmed(text);
    if (whole.empty())
        return {};
    std::vector<std::string> out;
    for (const std::string& raw : splitParagraphs(whole)) {
        const std::string paragraph = trimmed(raw);
        if (paragraph.empty())
            continue;
        if (length(paragraph) <= maxLen)
            out.push_back(paragraph);
        else
            packSentences(paragraph, maxLen, out);
    }
    return out;
}

} // namespace corvenna::Supertonic3TextChunker
