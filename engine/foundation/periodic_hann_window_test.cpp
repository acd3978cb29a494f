#include "engine/foundation/periodic_hann_window.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <stdexcept>

namespace corvenna {
namespace {

TEST(CentredPeriodicHannWindow, IsPeriodicAndCentredInTheFrame) {
    const float twoPi = std::bit_cast<float>(std::uint32_t{0x40C90FDA});
    const std::vector<float> window = centredPeriodicHannWindow(1200, 2048, twoPi);
    ASSERT_EQ(window.size(), 2048u);
    for (std::size_t i = 0; i < 424; ++i)
        ASSERT_EQ(window[i], 0.0f) << i;
    for (std::size_t i = 1624; i < 2048; ++i)
        ASSERT_EQ(window[i], 0.0f) << i;
    EXPECT_EQ(window[424], 0.0f);
    EXPECT_NEAR(window[424 + 600], 1.0f, 1e-6f);
    for (int i = 0; i < 1200; ++i)
        ASSERT_EQ(window[static_cast<std::size_t>(424 + i)],
                  0.5f * (1.0f - std::cos(static_cast<float>(i) * twoPi / 1200.0f)))
            << i;
    // Periodic: the point after the last would be the first again, so the window is symmetric about 600.
    EXPECT_NEAR(window[424 + 1], window[424 + 1199], 1e-6f);
}

TEST(CentredPeriodicHannWindow, FillsAWholeFrameWhenTheLengthsMatch) {
    const std::vector<float> window = centredPeriodicHannWindow(1024, 1024, 6.2831855f);
    EXPECT_EQ(window[0], 0.0f);
    EXPECT_NEAR(window[512], 1.0f, 1e-6f);
    EXPECT_NEAR(window[256], 0.5f, 1e-6f);
    EXPECT_THROW(centredPeriodicHannWindow(0, 16, 6.2831855f), std::invalid_argument);
    EXPECT_THROW(centredPeriodicHannWindow(17, 16, 6.2831855f), std::invalid_argument);
}

} // namespace
} // namespace corvenna
