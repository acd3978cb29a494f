#include "engine/foundation/number_text.h"

#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

TEST(NumberText, ShortestDoubleHasAFractionOrAnExponent) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {3.0, "3.0"},
        {0.0, "0.0"},
        {-2.0, "-2.0"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {1e16, "1e+16"},
        {123456.75, "123456.75"},
        {9007199254740991.0, "9007199254740991.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {1e-300, "1e-300"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(number_text::shortest(c.value), c.text) << c.text;
}

TEST(NumberText, ShortestFloatUsesItsOwnPrecision) {
    EXPECT_EQ(number_text::shortest(1.2f), "1.2");
    EXPECT_EQ(number_text::shortest(0.7f), "0.7");
    EXPECT_EQ(number_text::shortest(3.0f), "3.0");
    EXPECT_EQ(number_text::shortest(16777216.0f), "1.6777216e+07");
}

TEST(NumberText, FixedRoundsToTheDecimalsAsked) {
    EXPECT_EQ(number_text::fixed(1.005, 2), "1.00"); // 1.005 lies just below the half
    EXPECT_EQ(number_text::fixed(2.5, 0), "2");
    EXPECT_EQ(number_text::fixed(0.1234, 3), "0.123");
    EXPECT_EQ(number_text::fixed(-0.04, 1), "-0.0");
}

} // namespace
} // namespace corvenna
