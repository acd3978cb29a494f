#include "engine/synthesis/frontend/european/ssml_processor.h"

#include "engine/foundation/horizontal_whitespace.h"
#include "engine/synthesis/frontend/european/say_as_interpreter.h"
#include "engine/synthesis/frontend/european/ssml_tag_parser.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>

namespace corvenna::SSMLProcessor {
namespace {

namespace unicode = platform::unicode;

// U+0027, U+02BC, U+201B, U+2035, U+2032 belong to words; the typographic apostrophe U+2019 does not.
constexpr std::array<std::string_view, 5> kPhoneticApostrophes{"'", "\u02BC", "\u201B", "\u2035", "\u2032"};

bool isEmoji(std::string_view character) {
    const std::u32string scalars = unicode::scalars(character);
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
        return unicode::isEmojiPresentation(scalar) || unicode::isEmoji(scalar);
    });
}

bool isWordCharacter(std::string_view character) {
    return unicode::isLetter(character) || unicode::isNumber(character) ||
           std::find(kPhoneticApostrophes.begin(), kPhoneticApostrophes.end(), character) !=
               kPhoneticApostrophes.end() ||
           isEmoji(character);
}

std::vector<std::string> tokenizePhonemes(std::string_view ph) {
    const std::string_view trimmed = trimmingHorizontalWhitespace(ph);
    if (trimmed.find(' ') == std::string_view::npos)
        return {std::string(trimmed)};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const auto space = trimmed.find(' ', start);
        const auto piece =
            trimmed.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        if (!piece.empty())
            tokens.emplace_back(piece);
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    return tokens;
}

std::vector<std::string> scalarTokens(std::string_view ph) {
    std::vector<std::string> tokens;
    tokens.reserve(ph.size());
    std::size_t start = 0;
    for (std::size_t i = 1; i <= ph.size(); ++i) {
        if (i == ph.size() || (static_cast<unsigned char>(ph[i]) & 0xC0) != 0x80) {
            tokens.emplace_back(ph.substr(start, i - start));
            start = i;
        }
    }
    return tokens;
}

// For each position (ascending), the number of words of the text that end before it: runs of word
// characters that a character of another kind follows before the position. One pass over the text.
std::vector<std::int64_t> wordsBefore(std::string_view text, const std::vector<std::size_t>& positions) {
    std::vector<std::int64_t> counts;
    counts.reserve(positions.size());
    std::size_t next = 0;
    std::int64_t words = 0;
    bool inWord = false;
    unicode::forEachCharacter(text, [&](std::string_view character) {
        const auto start = static_cast<std::size_t>(character.data() - text.data());
        while (next < positions.size() && positions[next] <= start) {
            counts.push_back(words);
            ++next;
        }
        if (next == positions.size())
            return false;
        if (isWordCharacter(character)) {
            inWord = true;
        } else if (inWord) {
            ++words;
            inWord = false;
        }
        return true;
    });
    while (counts.size() < positions.size())
        counts.push_back(words);
    return counts;
}

} // namespace

SSMLProcessingResult process(std::string_view rawText) {
    std::string text = unicode::withInvalidUtf8Replaced(rawText);
    if (text.find('<') == std::string::npos)
        return {std::move(text), {}};

    SSMLProcessingResult result;
    std::string& out = result.text;
    out.reserve(text.size());
    std::vector<std::size_t> contentStarts;
    std::size_t copied = 0;
    SSMLTagParser::forEachElement(text, [&](SSMLParsedTag&& tag) {
        out.append(text, copied, tag.begin - copied);
        copied = tag.end;
        if (auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            out += sub->alias;
        } else if (auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            out += SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format);
        } else if (auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
            contentStarts.push_back(out.size());
            out += phoneme->content;
            result.phoneticOverrides.push_back(TtsPhoneticOverride{
                0, tokenizePhonemes(phoneme->ph), scalarTokens(phoneme->ph), std::move(phoneme->ph),
                std::string(trimmingHorizontalWhitespace(phoneme->content))});
        }
    });
    out.append(text, copied);

    const auto indices = wordsBefore(out, contentStarts);
    for (std::size_t i = 0; i < indices.size(); ++i)
        result.phoneticOverrides[i].wordIndex = indices[i];
    // Elements are replaced from the end of the text towards its start; among equal indices the override
    // recorded first, the one nearer the end, comes first.
    std::reverse(result.phoneticOverrides.begin(), result.phoneticOverrides.end());
    std::stable_sort(result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
                     [](const auto& a, const auto& b) { return a.wordIndex < b.wordIndex; });
    return result;
}

} // namespace corvenna::SSMLProcessor
