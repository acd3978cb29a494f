#include "engine/asr/batch/token_language_filter.h"

#include "platform/unicode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvenna {
namespace {

constexpr char32_t kWordBoundary = U'\u2581';

bool inRange(char32_t c, char32_t low, char32_t high) {
    return c >= low && c <= high;
}

// ASCII from space to DEL without the letters.
bool isAsciiWithoutLetters(char32_t c) {
    return inRange(c, 0x20, 0x40) || inRange(c, 0x5B, 0x60) || inRange(c, 0x7B, 0x7F);
}

bool inScript(char32_t c, Script script) {
    switch (script) {
    case Script::latin:
        return inRange(c, 0x20, 0x7F) || inRange(c, 0xA0, 0xFF) || inRange(c, 0x100, 0x24F) ||
               inRange(c, 0x300, 0x36F) || inRange(c, 0x1E00, 0x1EFF);
    case Script::cyrillic:
        return isAsciiWithoutLetters(c) || inRange(c, 0x400, 0x4FF);
    case Script::greek:
        return isAsciiWithoutLetters(c) || inRange(c, 0x300, 0x3FF) || inRange(c, 0x1F00, 0x1FFF);
    }
    return false;
}

} // namespace

float largestLogit(std::span<const float> logits) {
    float largest = -std::numeric_limits<float>::infinity();
    for (const float logit : logits) {
        if (std::isnan(logit))
            return logit;
        largest = std::max(largest, logit);
    }
    return largest;
}

bool TokenLanguageFilter::matches(std::string_view piece, Script script) {
    for (const char32_t c : platform::unicode::scalars(piece)) {
        if (c != kWordBoundary && !inScript(c, script))
            return false;
    }
    return true;
}

std::optional<TokenLanguageFilter::Choice>
TokenLanguageFilter::filterTopK(std::span<const std::int64_t> topKIds, std::span<const float> topKLogits,
                                const TokenVocabulary& vocabulary, Script preferredScript) {
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    if (n == 0)
        return std::nullopt;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
        const auto piece = vocabulary.find(topKIds[i]);
        if (piece == vocabulary.end() || !matches(piece->second, preferredScript))
            continue;
        if (!best || topKLogits[i] > topKLogits[*best])
            best = i;
    }
    if (!best)
        return std::nullopt;
    const float largest = largestLogit(topKLogits.first(n));
    if (!std::isfinite(largest))
        return Choice{topKIds[*best], 0};
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += std::exp(topKLogits[i] - largest);
    if (!(sum > 0))
        return Choice{topKIds[*best], 0};
    float p = std::exp(topKLogits[*best] - largest) / sum;
    p = std::max(std::min(p, 1.0f), 0.0f);
    return Choice{topKIds[*best], p};
}

} // namespace corvenna
