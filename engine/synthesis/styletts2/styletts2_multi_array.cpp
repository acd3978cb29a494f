#include "engine/synthesis/styletts2/styletts2_multi_array.h"

#include "engine/synthesis/styletts2/styletts2_error.h"

#include <algorithm>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using platform::neural::Shape;

template <class T> MultiArrayPtr make(std::span<const T> values, const Shape& shape, ElementType type) {
    if (static_cast<std::int64_t>(values.size()) != platform::neural::elementCount(shape))
        throw StyleTTS2Error::invalidTensorShape("input", platform::neural::describeShape(shape),
                                                 std::to_string(values.size()) + " values");
    MultiArrayPtr array = MultiArray::make(shape, type);
    std::copy(values.begin(), values.end(), array->data<T>());
    return array;
}

} // namespace

MultiArrayPtr StyleTTS2MultiArray::makeFloat32(std::span<const float> values, const Shape& shape) {
    return make(values, shape, ElementType::Float32);
}

MultiArrayPtr StyleTTS2MultiArray::makeInt32(std::span<const std::int32_t> values, const Shape& shape) {
    return make(values, shape, ElementType::Int32);
}

std::vector<float> StyleTTS2MultiArray::extractFloats(const MultiArray& array) {
    return platform::neural::floatValues(array);
}

std::vector<std::int64_t> StyleTTS2MultiArray::shape(const MultiArray& array) {
    return array.shape();
}

} // namespace corvenna
