#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>
#include <span>
#include <vector>

// Model inputs and outputs of the Kokoro chains: fresh, zero-filled, 64-byte aligned row-major arrays, and
// conversions between 16-bit and 32-bit floats over whole buffers where the layout allows.
namespace corvenna::KokoroAneArrays {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using platform::neural::Shape;

MultiArrayPtr makeArray(const Shape& shape, ElementType type);

// From values in row-major order. Throws platform::neural::ArrayError unless there are exactly as many values
// as the shape has elements (an empty shape counts as one element).
MultiArrayPtr int32Array(const Shape& shape, std::span<const std::int32_t> values);
MultiArrayPtr float16Array(const Shape& shape, std::span<const float> values);
MultiArrayPtr float32Array(const Shape& shape, std::span<const float> values);

// A converted copy of another array's values in linear order; same element-count rule.
MultiArrayPtr float16Array(const Shape& shape, const MultiArray& source);
MultiArrayPtr float32Array(const Shape& shape, const MultiArray& source);

// Every value in linear order as a 32-bit float.
std::vector<float> readFloats(const MultiArray& array);

} // namespace corvenna::KokoroAneArrays
