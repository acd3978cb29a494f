#include "platform/percent_format.h"

#include <gtest/gtest.h>
#include <limits>

namespace platform {
namespace {

TEST(PercentText, OneFractionDigitInTheLocalesForm) {
    const struct {
        double fraction;
        const char* locale;
        const char* text;
    } cases[] = {
        {0.125, "en_US", "12.5%"},       {0.0, "en_US", "0.0%"},          {1.5, "en_US", "150.0%"},
        {1.0 / 3.0, "en_US", "33.3%"},   {0.9996, "en_US", "100.0%"},     {12.0, "en_US", "1,200.0%"},
        {0.125, "de_DE", "12,5\u00a0%"}, {0.125, "fr_FR", "12,5\u00a0%"}, {0.5, "en_GB", "50.0%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percentText(c.fraction, c.locale), c.text) << c.fraction << " in " << c.locale;
}

TEST(PercentText, SwitchingLocalesOnOneThreadUsesEachLocale) {
    EXPECT_EQ(percentText(0.25, "de_DE"), "25,0\u00a0%");
    EXPECT_EQ(percentText(0.25, "en_US"), "25.0%");
    EXPECT_EQ(percentText(0.25, "de_DE"), "25,0\u00a0%");
}

TEST(PercentText, EmptyLocaleIsTheDefaultOne) {
    EXPECT_FALSE(percentText(0.125).empty());
    EXPECT_NE(percentText(0.125).find('5'), std::string::npos);
}

} // namespace
} // namespace platform
