#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// Lists of numbers to and from the models' arrays, whole buffers at a time.
namespace Supertonic3MultiArray {

// A contiguous array of the shape holding the values in row-major order. Throws Supertonic3Error
// invalidTensorShape (stage "makeFloat32" / "makeInt32", expected "<count> (shape [..])", got the value
// count) when the count differs from the shape's (1 for an empty shape).
platform::neural::MultiArrayPtr makeFloat32(std::span<const float> values,
                                            const std::vector<std::int64_t>& shape);
platform::neural::MultiArrayPtr makeInt32(std::span<const std::int32_t> values,
                                          const std::vector<std::int64_t>& shape);
// Every element in storage order as floats, whatever the element type.
std::vector<float> extractFloats(const platform::neural::MultiArray& array);

} // namespace Supertonic3MultiArray

} // namespace corvenna
