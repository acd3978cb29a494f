#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string_view>

namespace corvenna {

// The precision of the unified recogniser's encoder file.
enum class UnifiedEncoderPrecision { int8, fp16 };

} // namespace corvenna

// Raw values "int8" and "fp16".
template <> struct platform::EnumNames<corvenna::UnifiedEncoderPrecision> {
    static constexpr std::array<std::pair<corvenna::UnifiedEncoderPrecision, std::string_view>, 2> names{{
        {corvenna::UnifiedEncoderPrecision::int8, "int8"},
        {corvenna::UnifiedEncoderPrecision::fp16, "fp16"},
    }};
};
