#include "engine/synthesis/supertonic3/supertonic3_multi_array.h"

#include "engine/synthesis/supertonic3/supertonic3_error.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvenna::Supertonic3MultiArray {
namespace {

namespace neural = platform::neural;

template <class T>
neural::MultiArrayPtr make(std::span<const T> values, const std::vector<std::int64_t>& shape,
                           const char* stage, neural::ElementType type) {
    std::int64_t expected = 1;
    bool fits = true;
    for (const std::int64_t dim : shape) {
        if (dim < 0 || (dim > 0 && expected > std::numeric_limits<std::int64_t>::max() / dim))
            fits = false;
        else
            expected *= dim;
    }
    if (!fits || static_cast<std::uint64_t>(expected) != values.size())
        throw Supertonic3Error::invalidTensorShape(stage,
                                                   (fits ? std::to_string(expected) : std::string("?")) +
                                                       " (shape " + Supertonic3Error::listText(shape) + ")",
                                                   std::to_string(values.size()));
    // An empty shape holds one element here; the arrays of the runtime hold it as [1].
    auto array = neural::MultiArray::make(shape.empty() ? neural::Shape{1} : neural::Shape(shape), type,
                                          {.rowMultiple = 1, .zeroFill = false});
    if (!values.empty())
        std::memcpy(array->rawData(), values.data(), values.size_bytes());
    return array;
}

} // namespace

neural::MultiArrayPtr makeFloat32(std::span<const float> values, const std::vector<std::int64_t>& shape) {
    return make(values, shape, "makeFloat32", neural::ElementType::Float32);
}

neural::MultiArrayPtr makeInt32(std::span<const std::int32_t> values,
                                const std::vector<std::int64_t>& shape) {
    return make(values, shape, "makeInt32", neural::ElementType::Int32);
}

std::vector<float> extractFloats(const neural::MultiArray& array) {
    if (array.type() == neural::ElementType::Float32 && array.isContiguous()) {
        const float* first = array.data<float>();
        return std::vector<float>(first, first + array.count());
    }
    return neural::floatValues(array);
}

} // namespace corvenna::Supertonic3MultiArray
