#include "engine/synthesis/kokoro/kokoro_ane_arrays.h"

#include "platform/neural/half.h"
#include "platform/neural/neural_error.h"

#include <cstring>
#include <string>

namespace corvenna::KokoroAneArrays {
namespace {

using platform::neural::Half;

std::int64_t countOf(const Shape& shape) {
    return shape.empty() ? 1 : platform::neural::elementCount(shape);
}

void requireCount(const Shape& shape, std::int64_t count) {
    if (countOf(shape) != count)
        throw platform::neural::ArrayError("shape " + platform::neural::describeShape(shape) + " holds " +
                                           std::to_string(countOf(shape)) + " elements, not " +
                                           std::to_string(count));
}

MultiArrayPtr converted(const Shape& shape, const MultiArray& source, ElementType type) {
    requireCount(shape, source.count());
    auto target = makeArray(shape, type);
    const auto count = static_cast<std::size_t>(source.count());
    if (!source.isContiguous()) {
        platform::neural::copyElements(source, *target);
    } else if (source.type() == type) {
        std::memcpy(target->rawData(), source.rawData(), count * platform::neural::elementSize(type));
    } else if (source.type() == ElementType::Float32 && type == ElementType::Float16) {
        platform::neural::toHalf({source.data<float>(), count}, {target->data<Half>(), count});
    } else if (source.type() == ElementType::Float16 && type == ElementType::Float32) {
        platform::neural::toFloat({source.data<Half>(), count}, {target->data<float>(), count});
    } else {
        platform::neural::copyElements(source, *target);
    }
    return target;
}

} // namespace

MultiArrayPtr makeArray(const Shape& shape, ElementType type) {
    return MultiArray::make(shape, type);
}

MultiArrayPtr int32Array(const Shape& shape, std::span<const std::int32_t> values) {
    requireCount(shape, static_cast<std::int64_t>(values.size()));
    auto array = makeArray(shape, ElementType::Int32);
    if (!values.empty())
        std::memcpy(array->rawData(), values.data(), values.size_bytes());
    return array;
}

MultiArrayPtr float16Array(const Shape& shape, std::span<const float> values) {
    requireCount(shape, static_cast<std::int64_t>(values.size()));
    auto array = makeArray(shape, ElementType::Float16);
    platform::neural::toHalf(values, {array->data<Half>(), values.size()});
    return array;
}

MultiArrayPtr float32Array(const Shape& shape, std::span<const float> values) {
    requireCount(shape, static_cast<std::int64_t>(values.size()));
    auto array = makeArray(shape, ElementType::Float32);
    if (!values.empty())
        std::memcpy(array->rawData(), values.data(), values.size_bytes());
    return array;
}

MultiArrayPtr float16Array(const Shape& shape, const MultiArray& source) {
    return converted(shape, source, ElementType::Float16);
}

MultiArrayPtr float32Array(const Shape& shape, const MultiArray& source) {
    return converted(shape, source, ElementType::Float32);
}

std::vector<float> readFloats(const MultiArray& array) {
    const auto count = static_cast<std::size_t>(array.count());
    std::vector<float> values(count);
    if (count == 0)
        return values;
    if (array.isContiguous() && array.type() == ElementType::Float32) {
        std::memcpy(values.data(), array.rawData(), count * sizeof(float));
    } else if (array.isContiguous() && array.type() == ElementType::Float16) {
        platform::neural::toFloat({array.data<Half>(), count}, values);
    } else {
        values = platform::neural::floatValues(array);
    }
    return values;
}

} // namespace corvenna::KokoroAneArrays
