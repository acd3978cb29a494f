#pragma once

#include "engine/asr/batch/language.h"
#include "engine/asr/batch/token_vocabulary.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvenna {

// Which script a vocabulary piece is written in, and the choice of the best top-K candidate of a script.
struct TokenLanguageFilter {
    struct Choice {
        std::int64_t tokenId = 0;
        float probability = 0;
    };

    // Whether the piece, stripped of every "▁", is written in the script: every scalar in the script's set.
    // An empty remainder belongs to every script. ASCII letters are Latin only; digits, space and ASCII
    // punctuation belong to every script.
    static bool matches(std::string_view piece, Script script);

    // The top-K entry with the highest logit (the earlier on ties) whose piece exists and fits the script,
    // with its softmax probability over all top-K logits; nothing when no entry fits.
    static std::optional<Choice> filterTopK(std::span<const std::int64_t> topKIds,
                                            std::span<const float> topKLogits,
                                            const TokenVocabulary& vocabulary, Script preferredScript);
};

// The largest of the logits; NaN when any is NaN, minus infinity for none.
float largestLogit(std::span<const float> logits);

} // namespace corvenna
