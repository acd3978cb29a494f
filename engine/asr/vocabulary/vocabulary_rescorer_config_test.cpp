#include "engine/asr/vocabulary/vocabulary_rescorer_config.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(VocabularyRescorerConfig, AdaptiveWeightGrowsWithLongTermsAndTapersShortOnes) {
    VocabularyRescorerConfig config; // pivot 1, reference 3
    struct Case {
        std::int64_t tokens;
        float weight;
    };
    for (const Case& c : {Case{3, 3.0f}, Case{6, 3.9f}, Case{12, 4.8f}, Case{0, 3.0f}, Case{1, 3.0f}})
        EXPECT_NEAR(config.adaptiveCbw(3.0f, c.tokens), c.weight, 1e-5f) << c.tokens;
    config.shortTermCbwTaperPivot = 4;
    for (const Case& c : {Case{1, 0.0625f}, Case{0, 0.0625f}, Case{2, 0.25f}, Case{4, 1.1245112f}})
        EXPECT_NEAR(config.adaptiveCbw(1.0f, c.tokens), c.weight, 1e-5f) << c.tokens;
    config.useAdaptiveThresholds = false;
    for (const std::int64_t tokens : {0, 1, 3, 12})
        EXPECT_EQ(config.adaptiveCbw(3.0f, tokens), 3.0f);
}

} // namespace
} // namespace corvenna
