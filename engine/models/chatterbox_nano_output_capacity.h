#pragma once

#include "platform/enum_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace corvenna {

// The extended capacity selects the longer flow and vocoder models of Chatterbox Nano.
enum class ChatterboxNanoOutputCapacity { standard, extended };

// Token positions of the flow model: voice prompt, generated speech and the three appended silence tokens.
constexpr std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::extended ? 1000 : 500;
}

// Mel frames of the flow output and the vocoder input: two per token position.
constexpr std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity capacity) {
    return 2 * flowTokenBucket(capacity);
}

// The most speech tokens one synthesis may generate with a voice prompt of promptTokens tokens, so that the
// prompt, the speech and the three silence tokens fit the token bucket; never negative.
constexpr std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens) {
    constexpr std::int64_t silenceTokens = 3;
    return std::max<std::int64_t>(0, flowTokenBucket(capacity) - promptTokens - silenceTokens);
}

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::ChatterboxNanoOutputCapacity> {
    static constexpr std::array<std::pair<corvenna::ChatterboxNanoOutputCapacity, std::string_view>, 2> names{
        {
            {corvenna::ChatterboxNanoOutputCapacity::standard, "standard"},
            {corvenna::ChatterboxNanoOutputCapacity::extended, "extended"},
        }};
};
