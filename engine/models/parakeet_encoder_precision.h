#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string_view>

namespace corvenna {

// Which encoder file of the third-generation batch recogniser's repository to use.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };

inline constexpr std::array<ParakeetEncoderPrecision, 3> kAllParakeetEncoderPrecisions{
    ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4};

constexpr std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
    switch (precision) {
    case ParakeetEncoderPrecision::int8:
        return "Encoder.mlmodelc";
    case ParakeetEncoderPrecision::int8V2:
        return "Encoder_v2.mlmodelc";
    case ParakeetEncoderPrecision::int4:
        return "EncoderInt4.mlmodelc";
    }
    return "Encoder.mlmodelc";
}

} // namespace corvenna

// Raw values "int8", "int8-v2", "int4", matched exactly.
template <> struct platform::EnumNames<corvenna::ParakeetEncoderPrecision> {
    static constexpr std::array<std::pair<corvenna::ParakeetEncoderPrecision, std::string_view>, 3> names{{
        {corvenna::ParakeetEncoderPrecision::int8, "int8"},
        {corvenna::ParakeetEncoderPrecision::int8V2, "int8-v2"},
        {corvenna::ParakeetEncoderPrecision::int4, "int4"},
    }};
};
