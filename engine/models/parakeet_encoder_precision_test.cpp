#include "engine/models/parakeet_encoder_precision.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(ParakeetEncoderPrecision, RawValuesAndEncoderFiles) {
    struct Case {
        ParakeetEncoderPrecision precision;
        std::string_view raw;
        std::string_view file;
    };
    const Case cases[] = {
        {ParakeetEncoderPrecision::int8, "int8", "Encoder.mlmodelc"},
        {ParakeetEncoderPrecision::int8V2, "int8-v2", "Encoder_v2.mlmodelc"},
        {ParakeetEncoderPrecision::int4, "int4", "EncoderInt4.mlmodelc"},
    };
    ASSERT_EQ(std::size(cases), kAllParakeetEncoderPrecisions.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(kAllParakeetEncoderPrecisions[i], cases[i].precision);
        EXPECT_EQ(platform::toString(cases[i].precision), cases[i].raw);
        EXPECT_EQ(platform::fromString<ParakeetEncoderPrecision>(cases[i].raw), cases[i].precision);
        EXPECT_EQ(encoderFileName(cases[i].precision), cases[i].file);
    }
    for (const std::string_view text : {"int8_v2", "INT8", "int8v2", "fp16", ""}) {
        EXPECT_EQ(platform::fromString<ParakeetEncoderPrecision>(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace corvenna
