#pragma once

#include <functional>
#include <span>

namespace vellorquin {

// One block of captured audio as it arrives from the input: interleaved 32-bit float frames. The samples
// belong to the capture and are valid only during the call that receives them.
struct PcmBufferView {
    int sampleRate = 0;
    int channels = 0;
    std::span<const float> samples;
};

// Receives every captured block on the audio thread; must not block.
using PcmBufferHandler = std::function<void(const PcmBufferView&)>;

} // namespace vellorquin
