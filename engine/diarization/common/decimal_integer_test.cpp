#include "engine/diarization/common/decimal_integer.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(DecimalInteger, Table) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"17", 17},
        {"+17", 17},
        {"-3", -3},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"7 ", std::nullopt},
        {" 7", std::nullopt},
        {"S7", std::nullopt},
        {"7a", std::nullopt},
        {"+-7", std::nullopt},
        {"6.0", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parseDecimalInteger(text), value) << text;
}

} // namespace
} // namespace corvenna
