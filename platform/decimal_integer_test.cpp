#include "platform/decimal_integer.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DecimalInteger, AcceptsOnlySignedDigitsInRange) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+3", 3},
        {"-1", -1},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 2", std::nullopt},
        {"2 ", std::nullopt},
        {"3.0", std::nullopt},
        {"abc", std::nullopt},
        {"+-1", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDecimalInteger(c.text), c.value) << c.text;
}

} // namespace
} // namespace platform
