#include "engine/diarization/common/diarization_der.h"
#include "engine/diarization/end_to_end/diarizer_timeline_error.h"
#include "engine/diarization/end_to_end/offline_sortformer_diarizer.h"
#include "engine/foundation/sortformer_error.h"
#include "platform/log_sinks.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/filled_output_model.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/timeline_spans.h"
#include "testing/tone_script.h"

#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

using testing_support::failureMessage;
using testing_support::hypothesisOf;
using testing_support::ToneTurn;

std::filesystem::path tinyOffline() {
    return testing_support::onnxTestModel("offline_sortformer") / "SortformerOffline.mlmodelc";
}

const OfflineSortformerModels& tinyModels() {
    static const OfflineSortformerModels models(OfflineSortformerConfig::offlineV2_1(),
                                                testing_support::loadTinyModel(tinyOffline()), 0);
    return models;
}

std::unique_ptr<OfflineSortformerDiarizer> loaded(int overlap = 100) {
    auto diarizer = std::make_unique<OfflineSortformerDiarizer>(
        OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, overlap));
    diarizer->initialize(OfflineSortformerModels(diarizer->config(), tinyModels().mainModel(), 0));
    return diarizer;
}

// Window 1 meets A first, window 2 (from 22.72 s, or 30.72 s without overlap) meets B first: its columns come
// swapped.
const std::vector<ToneTurn> kSwapped = {{0, 0.5, 10.0}, {1, 20.0, 32.0}, {0, 34.0, 45.0}, {1, 46.0, 50.0}};

TEST(OfflineSortformerDiarizer, StitchingUndoesAWindowsSwappedColumns) {
    const auto audio = testing_support::toneScript(kSwapped, 52.0);
    auto diarizer = loaded();
    std::vector<std::string> lines;
    platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category == "OfflineSortformerDiarizer")
            lines.push_back(entry.message);
    });
    const auto timeline = diarizer->processComplete(audio);
    const auto der =
        DiarizationDER::compute(testing_support::referenceOf(kSwapped), hypothesisOf(*timeline), 0.01, 0.0);
    EXPECT_LT(der.der, 0.03);
    EXPECT_EQ(der.mapping.size(), 2u);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_EQ(lines, std::vector<std::string>{"Offline diarization: 2 window(s), 651 frames"});

    // Without overlap nothing is aligned, and speaker A changes columns in the second window.
    const auto unaligned = loaded(0)->processComplete(audio);
    const auto wrong =
        DiarizationDER::compute(testing_support::referenceOf(kSwapped), hypothesisOf(*unaligned), 0.01, 0.0);
    EXPECT_GT(wrong.confusion, 10.0);
}

TEST(OfflineSortformerDiarizer, AFileGivesTheTimelineOfItsSamples) {
    testing_support::TempDir temp;
    const auto audio = testing_support::toneScript(kSwapped, 52.0);
    const auto file = testing_support::writeToneWav(temp / "talk.wav", audio);
    const auto expected = testing_support::spansOf(*loaded()->processComplete(audio));
    EXPECT_FALSE(expected.empty());
    auto diarizer = loaded();
    EXPECT_EQ(testing_support::spansOf(*diarizer->processComplete(file)), expected);
    EXPECT_ANY_THROW(diarizer->processComplete(temp / "missing.wav"));
}

TEST(OfflineSortformerDiarizer, WindowGeometry) {
    struct Case {
        std::size_t samples;
        int overlap;
        std::string line;
    };
    const Case cases[] = {
        {959888, 100, "Offline diarization: 3 window(s), 751 frames"}, // 6001 mel frames
        {491248, 100, "Offline diarization: 2 window(s), 384 frames"}, // exactly 3072
        {491247, 100, "Offline diarization: 1 window(s), 384 frames"}, // 3071
        {16000, 100, "Offline diarization: 1 window(s), 13 frames"},   // 101 mel frames
        {491248, 0, "Offline diarization: 1 window(s), 384 frames"}, // no overlap: the hop is a whole window
        {491248, 500, "Offline diarization: 2 window(s), 384 frames"}, // overlap 383: a hop of one frame
        {491248 + 8 * 160, 500, "Offline diarization: 3 window(s), 385 frames"},
        {491248 + 16 * 160, 500, "Offline diarization: 4 window(s), 386 frames"}};
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
            if (entry.category == "OfflineSortformerDiarizer")
                lines.push_back(entry.message);
        });
        const auto timeline = loaded(c.overlap)->processComplete(std::vector<float>(c.samples, 0.001f));
        EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.samples;
        EXPECT_EQ(timeline->numFinalizedFrames() * 4,
                  static_cast<std::int64_t>(timeline->finalizedPredictions().size()));
    }
}

TEST(OfflineSortformerDiarizer, OverlappingWindowsAreAveragedInTurn) {
    testing_support::TempDir temp;
    // Four windows a frame apart (the capped overlap of 383 frames), each answering one value everywhere.
    std::size_t call = 0;
    const double fills[] = {0.2, 0.4, 0.8, 0.0};
    const testing_support::FilledOutputModel filled("offline-sortformer-filled", tinyModels().mainModel(),
                                                    {"speaker_preds"}, temp.path(),
                                                    [&] { return fills[call++]; });
    auto diarizer = loaded(500);
    diarizer->initialize(OfflineSortformerModels(diarizer->config(), filled.model(), 0));
    const auto timeline = diarizer->processComplete(std::vector<float>(491248 + 16 * 160, 0.001f));
    EXPECT_EQ(call, 4u);
    ASSERT_EQ(timeline->numFinalizedFrames(), 386);
    const std::pair<std::int64_t, float> expected[] = {{0, 0.2f},   {1, 0.3f},     {2, 0.55f},
                                                       {3, 0.275f}, {200, 0.275f}, {385, 0.4f}};
    for (const auto& [frame, value] : expected) {
        for (std::int64_t speaker = 0; speaker < 4; ++speaker)
            EXPECT_NEAR(timeline->probability(speaker, frame), value, 1e-6) << frame;
    }
    // A second set replaces the first.
    const testing_support::FilledOutputModel other("offline-sortformer-other", tinyModels().mainModel(),
                                                   {"speaker_preds"}, temp.path(), [] { return 0.9; });
    diarizer->initialize(OfflineSortformerModels(diarizer->config(), other.model(), 0));
    EXPECT_NEAR(diarizer->processComplete(std::vector<float>(16000, 0.001f))->probability(0, 0), 0.9, 1e-6);
}

TEST(OfflineSortformerDiarizer, EmptyShortUninitialisedAndMisconfigured) {
    OfflineSortformerDiarizer empty;
    EXPECT_FALSE(empty.isAvailable());
    EXPECT_EQ(failureMessage([&] { empty.processComplete(std::vector<float>(10), 8000.0); }),
              "Sortformer diarizer not initialized. Call initialize() first.");
    auto diarizer = loaded();
    EXPECT_TRUE(diarizer->isAvailable());
    EXPECT_EQ(diarizer->processComplete(std::vector<float>{})->numFrames(), 0);
    EXPECT_EQ(diarizer->processComplete(std::vector<float>{}, 8000.0)->numFrames(), 0);
    std::vector<float> nan(1000, 0.0f);
    nan[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(failureMessage([&] { diarizer->processComplete(nan); }), "Invalid audio data provided.");

    auto twoSlots = DiarizerTimelineConfig::defaults(3, 0.08f);
    OfflineSortformerDiarizer misconfigured(OfflineSortformerConfig::offlineV2_1(), twoSlots);
    misconfigured.initialize(tinyModels());
    EXPECT_EQ(failureMessage([&] { misconfigured.processComplete(std::vector<float>(16000, 0.001f)); }),
              "The number of finalized predictions (52) isn't a multiple of the speaker count (3).");
}

TEST(OfflineSortformerDiarizer, AModelWithoutPredictions) {
    testing_support::TempDir temp;
    auto description = tinyModels().mainModel()->description();
    description.outputs.clear();
    auto registration = platform::neural::registerScriptedModel(
        "offline-sortformer-empty",
        platform::neural::ScriptedModel::single(
            description, [](const platform::neural::FeatureProvider&, platform::neural::State*) {
                return platform::neural::FeatureMap{};
            }));
    platform::neural::writeScriptedModelFolder(temp / "Empty.mlmodelc", "offline-sortformer-empty");
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(temp / "Empty.mlmodelc", platform::neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(failureMessage([&] { diarizer.processComplete(std::vector<float>(16000, 0.001f)); }),
              "Inference failed: Missing speaker_preds");
}

TEST(OfflineSortformerDiarizer, LoadsThroughTheModelHub) {
    constexpr const char* kRepo = "Harrowmere/sortformer-diarizer-coreml";
    constexpr const char* kFile = "v3/fp16/SortformerOffline_v2.1.mlmodelc/model.onnx";
    testing_support::NoProxyEnvironment noProxy;
    testing_support::ScopedEnv token{"HF_TOKEN", nullptr};
    testing_support::TempDir temp;
    testing_support::FakeModelHub hub;
    hub.addFile(kRepo, kFile, {testing_support::readFile(tinyOffline() / "model.onnx")});
    const auto serving = hub.start();
    testing_support::ScopedEnv registry("REGISTRY_URL", hub.url().c_str());
    const auto models = OfflineSortformerModels::loadFromHuggingFace(
        OfflineSortformerConfig::offlineV2_1(), temp.path(), platform::neural::ComputeUnits::cpuOnly);
    EXPECT_TRUE(std::filesystem::exists(temp / "sortformer" / kFile));
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(models);
    const auto timeline = diarizer.processComplete(testing_support::toneScript({{0, 1.0, 3.0}}, 4.0));
    EXPECT_EQ(timeline->speakers().size(), 1u);
    // A local compiled folder is loaded as it is.
    const auto local = OfflineSortformerModels::load(OfflineSortformerConfig::offlineV2_1(), tinyOffline(),
                                                     platform::neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(local.mainModel()->folder(), tinyOffline());
}

} // namespace
} // namespace corvenna
