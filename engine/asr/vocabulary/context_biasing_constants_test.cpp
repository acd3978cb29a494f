#include "engine/asr/vocabulary/context_biasing_constants.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::ScopedEnv;

TEST(ContextBiasingConstants, RescueSwitchReadsBooleanWordsInAnyCase) {
    struct Case {
        const char* value;
        bool expected;
    };
    for (const Case& c : {Case{"OFF", false}, Case{"No", false}, Case{"0", false}, Case{"false", false},
                          Case{"on", true}, Case{"YES", true}, Case{"2", true}, Case{"", true},
                          Case{" on", true}, Case{"enabled", true}, Case{nullptr, true}}) {
        ScopedEnv env("BRISTAL_SPOTTER_RESCUE", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueEnabled(), c.expected)
            << (c.value ? c.value : "(unset)");
    }
}

TEST(ContextBiasingConstants, TaperPivotReadsWholeSignedIntegers) {
    struct Case {
        const char* value;
        std::int64_t expected;
    };
    for (const Case& c : {Case{"+4", 4}, Case{"-3", -3}, Case{" 4", 1}, Case{"4 ", 1},
                          Case{"99999999999999999999", 1}, Case{"4.0", 1}, Case{nullptr, 1}}) {
        ScopedEnv env("BRISTAL_CBW_TAPER_PIVOT", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperPivot(), c.expected)
            << (c.value ? c.value : "(unset)");
    }
}

TEST(ContextBiasingConstants, FloatsReadWholeCLocaleNumbersAndOnlyFiniteOnes) {
    struct Case {
        const char* value;
        float expected;
    };
    for (const Case& c : {Case{"1.5", 1.5f}, Case{"1.5e0", 1.5f}, Case{" 1.5", 2.0f}, Case{"1.5a", 2.0f},
                          Case{"nan", 2.0f}, Case{"inf", 2.0f}, Case{"1,5", 2.0f}, Case{nullptr, 2.0f}}) {
        ScopedEnv env("BRISTAL_CBW_TAPER_EXP", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperExponent(), c.expected)
            << (c.value ? c.value : "(unset)");
    }
    {
        ScopedEnv env("BRISTAL_SPOTTER_MIN_SIM", "-0.25");
        EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueMinSimilarity(), -0.25f);
    }
    ScopedEnv unset("BRISTAL_SPOTTER_MIN_SIM_MULTI", nullptr);
    EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(), 0.0f);
}

TEST(ContextBiasingConstants, VocabularySizeChoosesTheSimilarityThreshold) {
    struct Case {
        std::int64_t size;
        float minSimilarity;
    };
    for (const Case& c :
         {Case{0, 0.5f}, Case{10, 0.5f}, Case{11, 0.55f}, Case{100, 0.55f}, Case{101, 0.6f}}) {
        const auto config = ContextBiasingConstants::rescorerConfig(c.size);
        EXPECT_EQ(config.minSimilarity, c.minSimilarity) << c.size;
        EXPECT_EQ(config.cbw, 4.5f) << c.size;
    }
}

} // namespace
} // namespace corvenna
