#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace corvenna {

// The fixed punctuation clean-up both Chatterbox tokenizers run before encoding: an empty text becomes a
// request for text, a lower-case first character is capitalised, white space collapses to single spaces,
// punctuation is replaced by the variant's rules, and a sentence end is added when the text has none.
// Ill-formed UTF-8 is repaired to U+FFFD first.
struct ChatterboxPunctuationNormalizer {
    using Rule = std::pair<std::string_view, std::string_view>; // replace, with

    std::span<const Rule> rules;              // applied in order, each over the whole text
    std::span<const std::string_view> enders; // characters that end a sentence
    std::string_view whenNothingLeft;         // the result when nothing but white space was given

    std::string normalize(std::string_view text) const;

    // The multilingual and the Nano variants.
    static const ChatterboxPunctuationNormalizer& multilingual();
    static const ChatterboxPunctuationNormalizer& nano();

    static constexpr std::string_view emptyTextRequest = "You need to add some text for me to talk.";
};

} // namespace corvenna
