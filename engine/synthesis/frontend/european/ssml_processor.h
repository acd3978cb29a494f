#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// A pronunciation that a phoneme element prescribes for a word of the processed text.
struct TtsPhoneticOverride {
    std::int64_t wordIndex = 0;            // the word's position in the processed text, from 0
    std::vector<std::string> tokens;       // the ph value split at spaces (one token when it has none)
    std::vector<std::string> scalarTokens; // every Unicode scalar of the ph value, spaces included
    std::string raw;                       // the ph value as written
    std::string word;                      // the element's content, spaces and tabs trimmed

    friend bool operator==(const TtsPhoneticOverride&, const TtsPhoneticOverride&) = default;
};

struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride>
        phoneticOverrides; // by word index; equal indices keep the later element first

    friend bool operator==(const SSMLProcessingResult&, const SSMLProcessingResult&) = default;
};

// Turns text with phoneme, sub and say-as elements into the plain text a synthesiser reads: a sub element
// becomes its alias, a say-as element the say-as reading of its content, a phoneme element its content, with
// an override for the word. Every other markup stays as written; nothing fails. Word indices count maximal
// runs of letters, numbers, emoji and the apostrophes ' ʼ ‛ ‵ ′ (not ’) in the result.
namespace SSMLProcessor {

SSMLProcessingResult process(std::string_view text);

} // namespace SSMLProcessor

} // namespace corvenna
