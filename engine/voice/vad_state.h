#pragma once

#include <cstdint>
#include <vector>

namespace corvenna {

// The Silero detector's recurrent state between two blocks. The caller carries it: a block's result holds
// the state for the next block.
struct VadState {
    // Samples of the previous block that precede each block in the model's input.
    static constexpr std::int64_t contextLength = 64;

    std::vector<float> hiddenState; // 128 values when the detector made it
    std::vector<float> cellState;   // 128
    std::vector<float> context;     // 64: the last samples of the block just processed

    // 128, 128 and 64 zeros.
    static VadState initial();

    friend bool operator==(const VadState&, const VadState&) = default;
};

} // namespace corvenna
