#include "engine/synthesis/chatterbox/chatterbox_punctuation_normalizer.h"

#include "platform/unicode.h"

#include <array>

namespace corvenna {
namespace {

using Rule = ChatterboxPunctuationNormalizer::Rule;

// The text's white-space-free runs joined by one space.
std::string collapsedWhitespace(std::string_view text) {
    std::string out;
    bool pendingSpace = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = platform::unicode::decodeScalar(text, at);
        if (platform::unicode::isWhitespace(decoded.scalar)) {
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace)
                out += ' ';
            pendingSpace = false;
            out.append(text.substr(at, decoded.length));
        }
        at += decoded.length;
    }
    return out;
}

constexpr std::array<Rule, 12> multilingualRules{{
    {"...", ", "},
    {"\u2026", ", "},
    {":", ","},
    {" - ", ", "},
    {";", ", "},
    {"\u2014", "-"},
    {"\u2013", "-"},
    {" ,", ","},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2018", "'"},
    {"\u2019", "'"},
}};
constexpr std::array<std::string_view, 10> multilingualEnders{
    ".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};

constexpr std::array<Rule, 9> nanoRules{{
    {"\u2026", ", "},
    {":", ","},
    {"\u2014", "-"},
    {"\u2013", "-"},
    {" ,", ","},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2018", "'"},
    {"\u2019", "'"},
}};
constexpr std::array<std::string_view, 5> nanoEnders{".", "!", "?", "-", ","};

} // namespace

std::string ChatterboxPunctuationNormalizer::normalize(std::string_view input) const {
    if (input.empty())
        return std::string(emptyTextRequest);
    std::string text = platform::unicode::withInvalidUtf8Replaced(input);
    const std::string_view first = platform::unicode::firstCharacters(text, 1);
    const std::string upper = platform::unicode::uppercased(first);
    if (upper != first && platform::unicode::lowercased(first) == first)
        text = upper + text.substr(first.size());
    text = collapsedWhitespace(text);
    for (const auto& [from, to] : rules)
        text = platform::unicode::replacingAll(text, from, to);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (text.empty())
        return std::string(whenNothingLeft);
    const std::string_view last = platform::unicode::lastCharacters(text, 1);
    for (const auto ender : enders) {
        if (last == ender)
            return text;
    }
    return text + ".";
}

const ChatterboxPunctuationNormalizer& ChatterboxPunctuationNormalizer::multilingual() {
    static const ChatterboxPunctuationNormalizer normalizer{multilingualRules, multilingualEnders, "."};
    return normalizer;
}

const ChatterboxPunctuationNormalizer& ChatterboxPunctuationNormalizer::nano() {
    static const ChatterboxPunctuationNormalizer normalizer{nanoRules, nanoEnders, ""};
    return normalizer;
}

} // namespace corvenna
