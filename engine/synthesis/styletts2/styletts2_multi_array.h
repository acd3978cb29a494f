#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// Flat arrays to and from the model runtime's multi-arrays, for the StyleTTS2 stages.
struct StyleTTS2MultiArray {
    // A contiguous float32 (int32) array of the shape holding the values in order. Throws
    // StyleTTS2Error::invalidTensorShape (stage "input") when the count is not the shape's element count.
    static platform::neural::MultiArrayPtr makeFloat32(std::span<const float> values,
                                                       const platform::neural::Shape& shape);
    static platform::neural::MultiArrayPtr makeInt32(std::span<const std::int32_t> values,
                                                     const platform::neural::Shape& shape);
    // Every element in linear order as float (float16 widened, float64 rounded, int32 converted).
    static std::vector<float> extractFloats(const platform::neural::MultiArray& array);
    static std::vector<std::int64_t> shape(const platform::neural::MultiArray& array);
};

} // namespace corvenna
