#include "engine/asr/streaming/unified_streaming_windower.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Plan = UnifiedStreamingWindower::WindowPlan;

TEST(UnifiedStreamingWindower, PlansChunksWithLookAheadAndAMovingStart) {
    UnifiedStreamingWindower windower{UnifiedConfig::parakeet(13, 13)};
    EXPECT_EQ(windower.nextWindow(33279, false), std::nullopt);
    EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
    EXPECT_EQ(windower.nextWindow(49920, false), (Plan{0, 49920, 0, 13}));
    std::vector<Plan> plans;
    while (const auto plan = windower.nextWindow(149760, false))
        plans.push_back(*plan);
    ASSERT_EQ(plans.size(), 6u);
    for (std::size_t i = 0; i < plans.size(); ++i)
        EXPECT_EQ(plans[i].endSample, 49920 + 16640 * static_cast<std::int64_t>(i + 1)) << i;
    EXPECT_EQ(plans[3].startSample, 0); // ends at 116480
    EXPECT_EQ(plans[4], (Plan{10240, 133120, 8, 13}));
    EXPECT_EQ(plans[5], (Plan{26880, 149760, 21, 13}));
    EXPECT_EQ(windower.decodedFrames, 0); // the recogniser advances it, not the planning
}

TEST(UnifiedStreamingWindower, TheEndOfTheStreamGivesOneFinalWindow) {
    struct Case {
        std::int64_t consumed, total;
        std::optional<Plan> plan;
    };
    const Case cases[] = {
        {49920, 50000, Plan{0, 50000, 0, 0}},
        {49920, 49920, Plan{0, 49920, 0, 0}},
        {0, 0, std::nullopt},
        {60000, 50000, std::nullopt},
        {0, 33280, Plan{0, 33280, 0, 0}},               // a whole first window that is also the last
        {300000, 300001, Plan{177920, 300001, 139, 0}}, // 300001 - 122880 = 177121, up to a whole frame
    };
    for (const Case& c : cases) {
        UnifiedStreamingWindower windower{UnifiedConfig::parakeet(13, 13), c.consumed};
        EXPECT_EQ(windower.nextWindow(c.total, true), c.plan) << c.consumed << " " << c.total;
        if (c.plan) { // after the final window nothing more, whatever arrives
            EXPECT_EQ(windower.nextWindow(c.total + 100000, true), std::nullopt) << c.consumed;
        }
    }
}

} // namespace
} // namespace corvenna
