#include "engine/foundation/decimal_float.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(DecimalFloat, ReadsOnlyWholeCLocaleNumbers) {
    struct Case {
        std::string_view text;
        std::optional<float> value;
    };
    const Case cases[] = {
        {"1.5", 1.5f},           {"1.5e0", 1.5f},        {"+4", 4.0f},
        {"-0.25", -0.25f},       {".5", 0.5f},           {"", std::nullopt},
        {" 1.5", std::nullopt},  {"1.5 ", std::nullopt}, {"1.5x", std::nullopt},
        {"1,5", std::nullopt},   {"+-1", std::nullopt},  {"-", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDecimalFloat(c.text), c.value) << c.text;
    EXPECT_TRUE(std::isinf(*parseDecimalFloat("inf")));
    EXPECT_TRUE(std::isnan(*parseDecimalFloat("nan")));
}

} // namespace
} // namespace corvenna
