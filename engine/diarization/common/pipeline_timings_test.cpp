#include "engine/diarization/common/pipeline_timings.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

TEST(PipelineTimings, TotalsComeFromTheStages) {
    const PipelineTimings timings(1, 2, 3, 4, 5, 6);
    EXPECT_DOUBLE_EQ(timings.totalInferenceSeconds, 12);
    EXPECT_DOUBLE_EQ(timings.totalProcessingSeconds, 21);
    EXPECT_EQ(timings.bottleneckStage(), "Post Processing");
    const auto percentages = timings.stagePercentages();
    EXPECT_EQ(percentages.size(), 6u);
    EXPECT_DOUBLE_EQ(percentages.at("Post Processing"), 6.0 / 21.0 * 100);
    EXPECT_DOUBLE_EQ(percentages.at("Model Compilation"), 1.0 / 21.0 * 100);
}

TEST(PipelineTimings, AllZeroHasNoPercentagesAndTheFirstStageAsBottleneck) {
    const PipelineTimings timings(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(timings.totalInferenceSeconds, 0);
    EXPECT_EQ(timings.totalProcessingSeconds, 0);
    EXPECT_TRUE(timings.stagePercentages().empty());
    EXPECT_EQ(timings.bottleneckStage(), "Model Compilation");
}

TEST(PipelineTimings, BottleneckTiesGoToTheEarlierStageAndNaNNeverWins) {
    struct Case {
        PipelineTimings timings;
        const char* bottleneck;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {PipelineTimings(1, 4, 4, 2, 0, 0), "Audio Loading"},
        {PipelineTimings(1, 2, nan, 3, 0, 0), "Embedding Extraction"},
        {PipelineTimings(0, 0, 0, 0, 7, 7), "Speaker Clustering"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.timings.bottleneckStage(), c.bottleneck);
    EXPECT_TRUE(PipelineTimings(nan, 1, 1, 1, 1, 1).stagePercentages().empty());
}

TEST(PipelineTimings, JsonKeepsTheStoredTotalsAndRequiresEveryKey) {
    auto json = PipelineTimings(1, 2, 3, 4, 5, 6).toJson();
    EXPECT_EQ(json.size(), 8u);
    json["totalInferenceSeconds"] = 100.0;
    const auto decoded = PipelineTimings::fromJson(json, "timings");
    EXPECT_EQ(decoded.totalInferenceSeconds, 100);
    EXPECT_EQ(decoded.postProcessingSeconds, 6);
    json.erase("totalInferenceSeconds");
    EXPECT_THROW(PipelineTimings::fromJson(json, "timings"), platform::JsonDecodeError);
    auto wrongKind = PipelineTimings(1, 2, 3, 4, 5, 6).toJson();
    wrongKind["segmentationSeconds"] = "3";
    EXPECT_THROW(PipelineTimings::fromJson(wrongKind, "timings"), platform::JsonDecodeError);
}

} // namespace
} // namespace corvenna
