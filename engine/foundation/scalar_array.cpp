#include "engine/foundation/scalar_array.h"

namespace corvenna {

platform::neural::MultiArrayPtr int32Scalar(std::int64_t value) {
    auto array = platform::neural::MultiArray::make({1}, platform::neural::ElementType::Int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

} // namespace corvenna
