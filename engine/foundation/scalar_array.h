#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>

namespace corvenna {

// int32 [1] holding the value: the step, length and position inputs of the recognisers' and synthesizers'
// models.
platform::neural::MultiArrayPtr int32Scalar(std::int64_t value);

} // namespace corvenna
