#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>

namespace corvenna {

// A read-only view of the encoder's output [1, hidden, time] or [1, time, hidden] (Float32), checked once and
// then read one frame (the hidden vector of one time step) at a time straight from the tensor's memory.
class EncoderFrameView {
public:
    // Throws ASRError processingFailed: "Invalid encoder output shape: [..]", "Unsupported batch dimension:
    // n", "Encoder hidden size mismatch: [..], expected n", "Encoder output has no frames" (a valid length,
    // or a time extent, below 1) and "Unsupported encoder output type: <type>". When both axes 1 and 2 have
    // the expected size, axis 1 is the hidden one.
    EncoderFrameView(platform::neural::MultiArrayPtr encoderOutput, std::int64_t validLength,
                     std::int64_t expectedHiddenSize);

    std::int64_t hiddenSize() const { return hiddenSize_; }
    std::int64_t count() const { return count_; } // min(time extent, valid length)
    std::int64_t timeAxis() const { return timeAxis_; }
    std::int64_t hiddenAxis() const { return hiddenAxis_; }
    std::int64_t timeStride() const { return timeStride_; }
    std::int64_t hiddenStride() const { return hiddenStride_; }

    // Writes frame `index` to destination[0], destination[stride], ... (hiddenSize values; the buffer must
    // hold (hiddenSize - 1) * stride + 1 floats). Throws ASRError processingFailed "Encoder frame index out
    // of range: i", "Invalid hidden stride: 0" and the "... exceeds supported range" messages; writes nothing
    // then.
    void copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const;

private:
    std::int64_t hiddenSize_;
    std::int64_t count_ = 0;
    platform::neural::MultiArrayPtr array_; // keeps the memory valid
    std::int64_t timeAxis_ = 2;
    std::int64_t hiddenAxis_ = 1;
    std::int64_t timeStride_ = 0;
    std::int64_t hiddenStride_ = 0;
    std::int64_t timeBaseOffset_ = 0;
    const float* basePointer_ = nullptr;
};

} // namespace corvenna
