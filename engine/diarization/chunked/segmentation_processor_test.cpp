#include "engine/diarization/chunked/segmentation_processor.h"
#include "testing/failure_message.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tone_script.h"

#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

namespace neural = platform::neural;

std::shared_ptr<neural::Model> model(const std::string& name) {
    return testing_support::loadTinyModel(testing_support::onnxTestModel("chunked_diarizer") /
                                          (name + ".mlmodelc"));
}

std::vector<float> oneHot(std::size_t klass, std::size_t classes = 7) {
    std::vector<float> scores(classes, -1.0f);
    scores[klass] = 1.0f;
    return scores;
}

TEST(SegmentationProcessor, DecodingClassesToLocalSpeakers) {
    const SegmentationProcessor processor;
    const std::vector<std::vector<float>> expected = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                                      {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    std::vector<std::vector<std::vector<float>>> scores(1);
    for (std::size_t klass = 0; klass < 7; ++klass)
        scores[0].push_back(oneHot(klass));
    // Equal highest scores for classes 2 and 4 choose 2; a NaN never wins; a frame without scores is silent.
    scores[0].push_back({0, 0, 3, 0, 3, 0, 0});
    scores[0].push_back({std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0, 1, 0});
    scores[0].push_back({});
    const auto optimized = processor.powersetConversionOptimized(scores);
    const auto fallback = SegmentationProcessor::powersetConversionFallback(scores);
    EXPECT_EQ(optimized, fallback);
    ASSERT_EQ(optimized[0].size(), 10u);
    for (std::size_t klass = 0; klass < 7; ++klass)
        EXPECT_EQ(optimized[0][klass], expected[klass]) << klass;
    EXPECT_EQ(optimized[0][7], expected[2]);
    EXPECT_EQ(optimized[0][8], expected[5]);
    EXPECT_EQ(optimized[0][9], expected[0]);
}

TEST(SegmentationProcessor, TonesByArrivalOnTheTinyModel) {
    const SegmentationProcessor processor;
    // Speaker 3 (3000 Hz) first, then speaker 1: local speaker 0 is 3000 Hz.
    const auto audio = testing_support::toneScript({{2, 1.0, 4.0}, {0, 5.0, 8.0}}, 10.0);
    const auto result = processor.getSegments(audio, *model("pyannote_segmentation"), 160000);
    ASSERT_EQ(result.segments.size(), 1u);
    const auto& frames = result.segments[0];
    ASSERT_EQ(frames.size(), 589u);
    EXPECT_EQ(frames[150], (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(frames[400], (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(frames[10], (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(result.featureProvider.multiArray("segments"));
}

TEST(SegmentationProcessor, ShortSlicesArePaddedAndLongOnesCut) {
    const SegmentationProcessor processor;
    const auto audio = testing_support::toneScript({{0, 0.0, 12.0}}, 12.0);
    const auto shortResult =
        processor.getSegments(std::span(audio).first(80000), *model("pyannote_segmentation"), 160000);
    EXPECT_EQ(shortResult.segments[0][100], (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(shortResult.segments[0][400], (std::vector<float>{0, 0, 0}));
    const auto longResult = processor.getSegments(audio, *model("pyannote_segmentation"), 160000);
    EXPECT_EQ(longResult.segments[0][588], (std::vector<float>{1, 0, 0}));
}

TEST(SegmentationProcessor, OtherOutputLayouts) {
    const SegmentationProcessor processor;
    const std::vector<float> audio(160000, 0.0f);
    EXPECT_EQ(processor.getSegments(audio, *model("Segmentation6"), 160000).segments[0].size(), 589u);
    EXPECT_EQ(
        testing_support::failureMessage(
            [&] { processor.getSegments(audio, *model("SegmentationFlat"), 160000); }),
        "Processing failed: Segmentation output must be [batch, frames, classes] with 1 to 7 classes, not "
        "[1, 4123]");
    testing_support::TempDir temp;
    auto description = model("pyannote_segmentation")->description();
    description.outputs.clear();
    auto registration = neural::registerScriptedModel(
        "segmentation-without-output",
        neural::ScriptedModel::single(description, [](const neural::FeatureProvider&, neural::State*) {
            return neural::FeatureMap{};
        }));
    neural::writeScriptedModelFolder(temp / "S.mlmodelc", "segmentation-without-output");
    EXPECT_EQ(testing_support::failureMessage(
                  [&] { processor.getSegments(audio, *neural::Model::load(temp / "S.mlmodelc"), 160000); }),
              "Processing failed: Missing segments output from segmentation model");
}

} // namespace
} // namespace corvenna
