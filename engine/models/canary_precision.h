#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string_view>

namespace corvenna {

// Chooses the encoder and decoder files of the Canary recogniser.
enum class CanaryPrecision { int4, fp16, int8 };

} // namespace corvenna

// Raw values "int4", "fp16" and "int8", in declaration order.
template <> struct platform::EnumNames<corvenna::CanaryPrecision> {
    static constexpr std::array<std::pair<corvenna::CanaryPrecision, std::string_view>, 3> names{{
        {corvenna::CanaryPrecision::int4, "int4"},
        {corvenna::CanaryPrecision::fp16, "fp16"},
        {corvenna::CanaryPrecision::int8, "int8"},
    }};
};
