#include "engine/foundation/decimal_integer.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(DecimalInteger, ReadsOnlyWholeSignedDecimalTexts) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"-12", -12},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,234", std::nullopt},
        {"3.5", std::nullopt},
        {"\xD9\xA3", std::nullopt}, // an Arabic-Indic three
        {"12a", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDecimalInteger(c.text), c.value) << c.text;
}

} // namespace
} // namespace corvenna
