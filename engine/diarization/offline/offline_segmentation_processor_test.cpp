#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/offline_segmentation_processor.h"
#include "platform/log_sinks.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/tiny_offline_diarizer.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using testing_support::ToneTurn;

const platform::neural::Model& tinySegmentation() {
    return *testing_support::tinyOfflineDiarizerModels().segmentationModel;
}

// A scripted segmentation model: `rows` gives, for n windows, the output features.
class ScriptedSegmentation {
public:
    using Outputs = std::function<FeatureMap(std::int64_t windows)>;
    ScriptedSegmentation(const std::string& name, Outputs outputs) {
        platform::neural::ModelDescription description;
        description.inputs = {
            platform::neural::FeatureDescription::multiArray("audio", {1, 1, 160000}, ElementType::Float32)};
        description.inputs[0].multiArrayConstraint->dimensionRanges = {{1, 32}, {1, 1}, {160000, 160000}};
        registration_.emplace(platform::neural::registerScriptedModel(
            name, platform::neural::ScriptedModel::single(
                      description,
                      [outputs](const platform::neural::FeatureProvider& inputs, platform::neural::State*) {
                          return outputs(inputs.multiArray("audio")->shape()[0]);
                      })));
        registration_->clearRecords();
        platform::neural::writeScriptedModelFolder(temp_ / "m.mlmodelc", name);
        model_ = platform::neural::Model::load(temp_ / "m.mlmodelc");
    }
    const platform::neural::Model& model() const { return *model_; }

private:
    testing_support::TempDir temp_;
    std::optional<platform::neural::ScriptedModelRegistration> registration_;
    std::shared_ptr<platform::neural::Model> model_;
};

// [n, frames, classes] filled by value(frame, class).
platform::neural::MultiArrayPtr logits(std::int64_t n, std::int64_t frames, std::int64_t classes,
                                       const std::function<float(std::int64_t, std::int64_t)>& value) {
    auto array = MultiArray::make({n, frames, classes}, ElementType::Float32);
    for (std::int64_t b = 0; b < n; ++b)
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t c = 0; c < classes; ++c)
                array->setValueAt({b, f, c}, value(f, c));
    return array;
}

TEST(OfflineSegmentationProcessor, AShortSourceIsOneChunkOfTheToneSpeaker) {
    const ArrayAudioSampleSource source(testing_support::toneScript({{1, 0, 1.0}}, 1.5));
    const auto output = OfflineSegmentationProcessor().process(source, tinySegmentation(), {});
    ASSERT_EQ(output.numChunks, 1);
    EXPECT_EQ(output.numFrames, 589);
    EXPECT_EQ(output.numSpeakers, 3);
    EXPECT_EQ(output.chunkOffsets, (std::vector<double>{0.0}));
    EXPECT_DOUBLE_EQ(output.frameDuration, 10.0 / 589);
    const auto& weights = output.weights(0);
    // Speaker 1 (2000 Hz) talks for the first second; frame 30 is at 0.5 s, frame 200 at 3.4 s.
    EXPECT_EQ(weights.at(30, 1), 1.0f);
    EXPECT_EQ(weights.at(30, 0), 0.0f);
    EXPECT_EQ(weights.at(200, 1), 0.0f);
    const auto row = output.logProbs[0]->row(30);
    double total = 0;
    for (const float value : row)
        total += std::exp(value);
    EXPECT_NEAR(total, 1.0, 1e-5);
}

TEST(OfflineSegmentationProcessor, WindowsHopTwoSecondsAndTheHandlerMayStop) {
    const ArrayAudioSampleSource source(testing_support::toneScript({{0, 0, 30}}, 30));
    std::vector<std::int64_t> delivered;
    const auto output = OfflineSegmentationProcessor().process(
        source, tinySegmentation(), {}, [&](const SegmentationChunk& chunk) {
            delivered.push_back(chunk.chunkIndex);
            return chunk.chunkIndex == 2 ? SegmentationChunkContinuation::stop
                                         : SegmentationChunkContinuation::proceed;
        });
    EXPECT_EQ(delivered, (std::vector<std::int64_t>{0, 1, 2}));
    ASSERT_EQ(output.numChunks, 15);
    for (std::int64_t i = 0; i < 15; ++i)
        EXPECT_DOUBLE_EQ(output.chunkOffsets[static_cast<std::size_t>(i)], 2.0 * static_cast<double>(i));
    // The window at 28 s holds 2 s of audio and zeros after it.
    EXPECT_EQ(output.weights(14).at(50, 0), 1.0f);
    EXPECT_EQ(output.weights(14).at(300, 0), 0.0f);
}

TEST(OfflineSegmentationProcessor, ThirtyThreeWindowsGoOutAsTwoCalls) {
    std::vector<std::int64_t> calls;
    const ScriptedSegmentation scripted("segmentation-33", [&](std::int64_t n) {
        calls.push_back(n);
        return FeatureMap{{"segments", logits(n, 4, 8, [](auto, auto c) { return c == 1 ? 5.0f : 0.0f; })}};
    });
    const ArrayAudioSampleSource source(std::vector<float>(33 * 32000, 0.01f));
    const auto output = OfflineSegmentationProcessor().process(source, scripted.model(), {});
    EXPECT_EQ(calls, (std::vector<std::int64_t>{1, 32, 1})); // the warm-up, then the two calls
    EXPECT_EQ(output.numChunks, 33);
    EXPECT_DOUBLE_EQ(output.frameDuration, 2.5);
}

TEST(OfflineSegmentationProcessor, DecodingRules) {
    // Frame 0: a tie between classes 2 and 4 goes to 2; frame 1: class 8 of nine decodes as all three; frame
    // 2: nothing above the lowest float decodes as silence.
    const ScriptedSegmentation scripted("segmentation-nine", [](std::int64_t n) {
        return FeatureMap{{"log_prob", logits(n, 3, 9, [](std::int64_t f, std::int64_t c) {
                               if (f == 0)
                                   return c == 2 || c == 4 ? 3.0f : 0.0f;
                               if (f == 1)
                                   return c == 8 ? 3.0f : 0.0f;
                               return -INFINITY;
                           })}};
    });
    std::vector<std::string> errors;
    platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.type == platform::log_sinks::SystemLogType::error)
            errors.push_back(entry.message);
    });
    const ArrayAudioSampleSource source(std::vector<float>(1000, 0.01f));
    const auto output = OfflineSegmentationProcessor().process(source, scripted.model(), {});
    const auto& w = output.weights(0);
    EXPECT_EQ(std::vector<float>(w.row(0).begin(), w.row(0).end()), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(std::vector<float>(w.row(1).begin(), w.row(1).end()), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(std::vector<float>(w.row(2).begin(), w.row(2).end()), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Segmentation model returned 9 classes but only 8 powerset entries available"}));
}

TEST(OfflineSegmentationProcessor, ATwoDimensionalOutputGivesOneChunkPerCall) {
    const ScriptedSegmentation scripted("segmentation-2d", [](std::int64_t) {
        auto array = MultiArray::make({5, 8}, ElementType::Float32);
        platform::neural::fill(*array, 0);
        return FeatureMap{{"whatever", array}};
    });
    const ArrayAudioSampleSource source(std::vector<float>(3 * 32000, 0.01f));
    const auto output = OfflineSegmentationProcessor().process(source, scripted.model(), {});
    EXPECT_EQ(output.numChunks, 1);
    EXPECT_EQ(output.numFrames, 5);
}

TEST(OfflineSegmentationProcessor, UnreadableOutputsAreRefused) {
    const ScriptedSegmentation none("segmentation-none", [](std::int64_t) {
        return FeatureMap{{"count", platform::neural::FeatureValue::fromInt64(3)}};
    });
    const ArrayAudioSampleSource source(std::vector<float>(1000, 0.01f));
    EXPECT_EQ(
        testing_support::failureMessage(
            [&] { OfflineSegmentationProcessor().process(source, none.model(), {}); }),
        "Processing failed: Segmentation model missing expected multiarray output. Available: [\"count\"]");
    const auto fourD = testing_support::loadTinyModel(
        testing_support::brokenOfflineDiarizerModel("Segmentation4D.mlmodelc"));
    EXPECT_EQ(
        testing_support::failureMessage([&] { OfflineSegmentationProcessor().process(source, *fourD, {}); }),
        "Processing failed: Unexpected segmentation output shape [1, 589, 8, 1]");
}

TEST(OfflineSegmentationProcessor, EmptySourceNonFiniteSamplesAndCancellation) {
    const ArrayAudioSampleSource empty(std::vector<float>{});
    EXPECT_EQ(testing_support::failureMessage(
                  [&] { OfflineSegmentationProcessor().process(empty, tinySegmentation(), {}); }),
              "No speech detected in audio");

    auto samples = testing_support::toneScript({{0, 0, 20}}, 20);
    samples[200000] = NAN; // 12.5 s
    samples[250000] = INFINITY;
    const ArrayAudioSampleSource poisoned(samples);
    int delivered = 0;
    EXPECT_EQ(testing_support::failureMessage([&] {
                  OfflineSegmentationProcessor().process(poisoned, tinySegmentation(), {}, [&](const auto&) {
                      ++delivered;
                      return SegmentationChunkContinuation::proceed;
                  });
              }),
              "Processing failed: Audio sample at 12.500s is not a finite number");
    EXPECT_EQ(delivered, 0); // the window never reached the model

    std::stop_source stop;
    stop.request_stop();
    const ArrayAudioSampleSource fine(std::vector<float>(1000, 0.01f));
    EXPECT_THROW(
        OfflineSegmentationProcessor().process(fine, tinySegmentation(), {}, nullptr, stop.get_token()),
        platform::CancellationError);
}

} // namespace
} // namespace corvenna
