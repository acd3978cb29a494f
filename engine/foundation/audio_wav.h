#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// The bytes of a 16-bit PCM mono RIFF/WAVE file made from float samples, for the synthesis engines.
struct AudioWAV {
    // Samples are clamped to [-1, 1] and scaled by 32767, truncating toward zero (NaN becomes 32767); with
    // `normalize` they are first divided by the largest magnitude. Throws std::invalid_argument for a rate
    // that is negative, not finite, or whose byte rate does not fit 32 bits, and std::length_error for more
    // samples than the format's 32-bit sizes can describe.
    static std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);
};

} // namespace corvenna
