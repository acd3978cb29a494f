#include "engine/diarization/common/diarization_der.h"
#include "engine/diarization/end_to_end/sortformer_diarizer.h"
#include "engine/foundation/sortformer_error.h"
#include "platform/log_sinks.h"
#include "platform/task.h"
#include "testing/failure_message.h"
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
using testing_support::spansOf;
using testing_support::ToneTurn;

const SortformerModels& tinyModels() {
    static const SortformerModels models(
        SortformerConfig::defaults(),
        testing_support::loadTinyModel(testing_support::onnxTestModel("sortformer") / "Sortformer.mlmodelc"),
        0);
    return models;
}

std::unique_ptr<SortformerDiarizer>
loadedDiarizer(DiarizerTimelineConfig timeline = DiarizerTimelineConfig::sortformerDefault()) {
    auto diarizer = std::make_unique<SortformerDiarizer>(SortformerConfig::defaults(), timeline);
    diarizer->initialize(tinyModels());
    return diarizer;
}

// Turns of 4–8 s cycling through the speakers with short pauses, after half a second of noise.
std::vector<ToneTurn> conversation(double seconds, std::vector<int> speakers) {
    std::vector<ToneTurn> turns;
    double at = 0.5;
    for (int i = 0; at < seconds - 2; ++i) {
        const double length = 4.0 + (i * 37 % 5);
        const double end = std::min(at + length, seconds - 1);
        turns.push_back({speakers[static_cast<std::size_t>(i) % speakers.size()], at, end});
        at = end + 0.5 + (i % 3) * 0.5;
    }
    return turns;
}

TEST(SortformerDiarizer, FixedPropertiesBeforeAnyModel) {
    auto timeline = DiarizerTimelineConfig::sortformerDefault();
    timeline.numSpeakers = 2;
    SortformerDiarizer diarizer(SortformerConfig::defaults(), timeline);
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    EXPECT_NEAR(*diarizer.modelFrameHz(), 12.50000027939678, 1e-12);
    EXPECT_EQ(diarizer.timeline()->speakerCapacity(), 4);
    EXPECT_EQ(failureMessage([&] { diarizer.process(); }),
              "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_EQ(failureMessage([&] { diarizer.finalizeSession(); }),
              "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_EQ(failureMessage([&] { diarizer.processComplete(std::vector<float>(100)); }),
              "Sortformer diarizer not initialized. Call initialize() first.");
    auto bad = SortformerConfig::defaults();
    bad.fifoLen = -1;
    EXPECT_EQ(failureMessage([&] { SortformerDiarizer(bad, timeline); }),
              "Configuration error: fifoLen must be at least 0, not -1");
}

TEST(SortformerDiarizer, ChunksNeedTheirRightContext) {
    auto diarizer = loadedDiarizer();
    const auto audio = testing_support::toneScript({{0, 0.2, 3.0}}, 3.0);
    // 16,680 samples make the 104 mel frames of the first chunk.
    diarizer->addAudio(std::span(audio).first(16679));
    EXPECT_FALSE(diarizer->process());
    diarizer->addAudio(std::span(audio).subspan(16679, 1));
    const auto first = diarizer->process();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(first->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(first->chunkResult.startFrame, 0);
    // Every further 7,680 samples make one more chunk.
    diarizer->addAudio(std::span(audio).subspan(16680, 7679));
    EXPECT_FALSE(diarizer->process());
    diarizer->addAudio(std::span(audio).subspan(16680 + 7679, 1));
    const auto second = diarizer->process();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunkResult.startFrame, 6);
    EXPECT_EQ(diarizer->numFramesProcessed(), 12);
    // Several ready chunks go to the timeline as one.
    diarizer->addAudio(std::span(audio).subspan(16680 + 7680, 7680 * 2));
    EXPECT_EQ(diarizer->process()->chunkResult.finalizedFrameCount, 12);
}

TEST(SortformerDiarizer, AnyPieceSizeGivesTheWholeRecordingsTimeline) {
    const auto audio = testing_support::toneScript({{0, 0.4, 2.5}, {1, 3.0, 5.1}, {2, 5.3, 6.0}}, 6.3);
    auto whole = loadedDiarizer();
    const auto expected = spansOf(*whole->processComplete(audio, std::nullopt, false, true));
    ASSERT_GE(expected.size(), 3u);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{160}, std::size_t{7679}}) {
        auto streaming = loadedDiarizer();
        for (std::size_t at = 0; at < audio.size(); at += piece) {
            streaming->addAudio(std::span(audio).subspan(at, std::min(piece, audio.size() - at)));
            streaming->process();
        }
        streaming->finalizeSession();
        EXPECT_EQ(spansOf(*streaming->timeline()), expected) << piece;
        EXPECT_EQ(streaming->numFramesProcessed(), whole->numFramesProcessed()) << piece;
    }
}

TEST(SortformerDiarizer, ThreeMinutesKeepTheirColumns) {
    const auto turns = conversation(180, {0, 1, 2});
    const auto audio = testing_support::toneScript(turns, 180);
    auto diarizer = loadedDiarizer();
    for (std::size_t at = 0; at < audio.size(); at += 4000) {
        diarizer->addAudio(std::span(audio).subspan(at, std::min<std::size_t>(4000, audio.size() - at)));
        diarizer->process();
    }
    diarizer->finalizeSession();
    const auto der = DiarizationDER::compute(testing_support::referenceOf(turns),
                                             hypothesisOf(*diarizer->timeline()), 0.01, 0.0);
    EXPECT_LT(der.der, 0.03) << "confusion " << der.confusion << " miss " << der.miss << " false alarm "
                             << der.falseAlarm;
    EXPECT_EQ(der.mapping.size(), 3u);
    EXPECT_EQ(diarizer->state().spkcacheLength, 188);
}

TEST(SortformerDiarizer, FinalizingTwiceAndLateAudio) {
    auto diarizer = loadedDiarizer();
    const auto audio = testing_support::toneScript({{0, 0.2, 2.0}}, 2.5);
    diarizer->addAudio(audio);
    diarizer->process();
    const auto last = diarizer->finalizeSession();
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->finalizedSegments.empty());
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);
    const auto frames = diarizer->numFramesProcessed();
    EXPECT_EQ(frames, diarizer->timeline()->numFinalizedFrames());
    EXPECT_FALSE(diarizer->finalizeSession());

    std::vector<std::string> warnings;
    platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category == "SortformerDiarizerPipeline" &&
            entry.type == platform::log_sinks::SystemLogType::error)
            warnings.push_back(entry.message);
    });
    diarizer->addAudio(audio);
    diarizer->process(audio, std::nullopt);
    EXPECT_FALSE(diarizer->process());
    EXPECT_EQ(warnings,
              std::vector<std::string>{
                  "Audio added after finalizeSession is ignored; call reset() to start a new session"});
    EXPECT_EQ(diarizer->numFramesProcessed(), frames);
    diarizer->reset();
    diarizer->addAudio(audio);
    EXPECT_TRUE(diarizer->process());
    EXPECT_TRUE(diarizer->finalizeSession());
}

TEST(SortformerDiarizer, AFileGivesTheTimelineOfItsSamples) {
    testing_support::TempDir temp;
    const auto audio = testing_support::toneScript(conversation(20, {0, 1}), 20);
    const auto file = testing_support::writeToneWav(temp / "talk.wav", audio);
    const auto expected = spansOf(*loadedDiarizer()->processComplete(audio));
    EXPECT_FALSE(expected.empty());
    auto diarizer = loadedDiarizer();
    EXPECT_EQ(spansOf(*diarizer->processComplete(file)), expected);
    EXPECT_ANY_THROW(diarizer->processComplete(temp / "missing.wav"));
}

TEST(SortformerDiarizer, SilenceGivesNoSegmentsOrSpeakers) {
    auto diarizer = loadedDiarizer();
    const auto audio = testing_support::toneScript({}, 5.0);
    diarizer->process(audio, std::nullopt);
    diarizer->finalizeSession();
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    EXPECT_TRUE(diarizer->timeline()->speakers().empty());
    EXPECT_EQ(diarizer->enrollSpeaker(audio, std::nullopt, "Ada", false), nullptr);
    EXPECT_TRUE(diarizer->timeline()->speakers().empty());
}

TEST(SortformerDiarizer, FiveSpeakersOnFourSlots) {
    const auto turns = conversation(40, {0, 1, 2, 3, 4});
    auto diarizer = loadedDiarizer();
    diarizer->processComplete(testing_support::toneScript(turns, 40));
    const auto spans = spansOf(*diarizer->timeline());
    EXPECT_FALSE(spans.empty());
    for (const auto& span : spans) {
        EXPECT_GE(span.slot, 0);
        EXPECT_LT(span.slot, 4);
    }
}

TEST(SortformerDiarizer, NonFiniteSamplesAreRefusedBeforeAnythingIsQueued) {
    auto diarizer = loadedDiarizer();
    auto audio = testing_support::toneScript({{0, 0.0, 2.0}}, 2.0);
    audio[20000] = std::numeric_limits<float>::quiet_NaN();
    const std::string refused = "Invalid audio data provided.";
    EXPECT_EQ(failureMessage([&] { diarizer->addAudio(audio); }), refused);
    EXPECT_EQ(failureMessage([&] { diarizer->process(audio, 16000.0); }), refused);
    EXPECT_EQ(failureMessage([&] { diarizer->processComplete(audio); }), refused);
    EXPECT_EQ(failureMessage([&] { diarizer->enrollSpeaker(audio, std::nullopt, "Ada", false); }), refused);
    audio[20000] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(failureMessage([&] { diarizer->addAudio(audio); }), refused);
    EXPECT_FALSE(diarizer->finalizeSession()); // nothing was queued
}

TEST(SortformerDiarizer, OtherRatesAreConverted) {
    auto direct = loadedDiarizer();
    const auto audio = testing_support::toneScript({{0, 0.3, 2.5}}, 3.0);
    direct->processComplete(audio);
    std::vector<float> doubled(audio.size() * 2);
    for (std::size_t i = 0; i < doubled.size(); ++i)
        doubled[i] = audio[i / 2];
    auto converted = loadedDiarizer();
    converted->processComplete(doubled, 32000.0);
    const auto a = spansOf(*direct->timeline());
    const auto b = spansOf(*converted->timeline());
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NEAR(static_cast<double>(a[0].start), static_cast<double>(b[0].start), 1);
    EXPECT_NEAR(static_cast<double>(a[0].end), static_cast<double>(b[0].end), 1);
}

TEST(SortformerDiarizer, ProcessCompleteProgressTentativeTailAndShortAudio) {
    auto diarizer = loadedDiarizer();
    const auto audio = testing_support::toneScript({{0, 0.2, 3.0}}, 3.0);
    std::vector<std::array<std::int64_t, 3>> progress;
    diarizer->processComplete(audio, std::nullopt, false, false,
                              [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                  progress.push_back({done, total, chunks});
                              });
    // (301 − 56) ÷ 48 = 5 chunks.
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress[0], (std::array<std::int64_t, 3>{7680, 48000, 1}));
    EXPECT_EQ(progress[4], (std::array<std::int64_t, 3>{38400, 48000, 5}));
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 7);
    EXPECT_EQ(diarizer->numFramesProcessed(), 37);
    ASSERT_EQ(diarizer->timeline()->speakers().size(), 1u);
    EXPECT_EQ(diarizer->timeline()->speakers().begin()->second->tentativeSegmentCount(), 1u);

    diarizer->processComplete(audio, std::nullopt, false, true);
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);
    EXPECT_EQ(diarizer->timeline()->speakers().begin()->second->tentativeSegmentCount(), 0u);

    diarizer->processComplete(std::vector<float>(8000, 0.0f));
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);

    auto config = SortformerConfig::defaults();
    config.debugMode = true;
    SortformerDiarizer verbose(config, DiarizerTimelineConfig::sortformerDefault());
    verbose.initialize(tinyModels());
    ::testing::internal::CaptureStdout();
    verbose.processComplete(audio);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[DEBUG] Phase 2 complete: diarizerChunks=5, totalProbs=148, totalFrames=37\n");
}

TEST(SortformerDiarizer, EnrolmentNamesTheSpeakersSlot) {
    auto diarizer = loadedDiarizer();
    std::vector<std::string> warnings;
    platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category == "SortformerDiarizerPipeline" &&
            entry.type == platform::log_sinks::SystemLogType::error)
            warnings.push_back(entry.message);
    });
    const auto ada = testing_support::toneScript({{1, 0.0, 1.1}}, 1.1);
    EXPECT_EQ(diarizer->enrollSpeaker(std::span(ada).first(16000), std::nullopt, "Ada", false), nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "Failed to enroll speaker named 'Ada': not enough audio was provided. Please provide at "
              "least 1.04 seconds of speech.");
    EXPECT_EQ(diarizer->enrollSpeaker({}, std::nullopt, "Ada", false), nullptr);
    EXPECT_EQ(warnings.back(), "Failed to enroll speaker named 'Ada' because no speech detected");

    const auto enrolled = diarizer->enrollSpeaker(std::span(ada).first(16368), std::nullopt, "Ada", false);
    ASSERT_TRUE(enrolled);
    EXPECT_EQ(enrolled->name(), "Ada");
    EXPECT_EQ(enrolled->index(), 0);
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_GT(diarizer->state().fifoLength, 0);

    // The same voice under another name: refused without permission, renamed with it.
    EXPECT_EQ(diarizer->enrollSpeaker(ada, std::nullopt, "Bea", false), nullptr);
    EXPECT_EQ(warnings.back(),
              "Failed to enroll speaker named 'Bea': diarizer matched existing speaker 'Ada' at "
              "index 0 and overwritingAssignedSpeakerName=false");
    EXPECT_EQ(diarizer->enrollSpeaker(ada, std::nullopt, std::nullopt, false), nullptr);
    const auto renamed = diarizer->enrollSpeaker(ada, std::nullopt, "Bea", true);
    EXPECT_EQ(renamed, enrolled);
    EXPECT_EQ(warnings.back(),
              "Newly-enrolled speaker named 'Bea' will overwrite the old one named Ada at index 0");
    EXPECT_EQ(enrolled->name(), "Bea");

    // A whole recording right after the enrolment keeps the named slot: the enrolled voice is in the cache.
    const auto turns = std::vector<ToneTurn>{{2, 0.5, 4.0}, {1, 4.5, 8.0}};
    diarizer->processComplete(testing_support::toneScript(turns, 9.0));
    const auto speakers = diarizer->timeline()->speakers();
    ASSERT_TRUE(speakers.contains(0));
    EXPECT_EQ(speakers.at(0), enrolled);
    const auto segments = enrolled->finalizedSegments();
    ASSERT_FALSE(segments.empty());
    EXPECT_NEAR(segments.front().startTime(), 4.5, 0.2);

    // After streamed audio the same call starts afresh.
    diarizer->addAudio(testing_support::toneScript({}, 0.5));
    diarizer->processComplete(testing_support::toneScript(turns, 9.0));
    for (const auto& [slot, speaker] : diarizer->timeline()->speakers())
        EXPECT_EQ(speaker->name(), std::nullopt);
}

TEST(SortformerDiarizer, AGeometryMismatchIsLoggedNotRefused) {
    std::vector<std::string> errors;
    platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category == "SortformerDiarizerPipeline" &&
            entry.type == platform::log_sinks::SystemLogType::error)
            errors.push_back(entry.message);
    });
    SortformerDiarizer diarizer(SortformerConfig::defaults(), DiarizerTimelineConfig::sortformerDefault());
    diarizer.initialize(
        SortformerModels(SortformerConfig::defaults(),
                         testing_support::loadTinyModel(testing_support::onnxTestModel("sortformer") /
                                                        "SortformerMismatch.mlmodelc"),
                         0));
    EXPECT_TRUE(diarizer.isAvailable());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Sortformer config mismatch — diarizer config does not match the loaded model. This "
              "produces incorrect and much slower diarization. diarizer(chunkLen=6, leftCtx=1, "
              "rightCtx=7, fifoLen=40, spkcacheLen=188) vs model(chunkLen=340, leftCtx=1, rightCtx=7, "
              "fifoLen=40, spkcacheLen=188). Construct SortformerDiarizer with the SortformerConfig "
              "matching the model variant.");
}

TEST(SortformerDiarizer, NonFiniteModelOutputsMakeNoSegments) {
    testing_support::TempDir temp;
    const auto real =
        testing_support::loadTinyModel(testing_support::onnxTestModel("sortformer") / "Sortformer.mlmodelc");
    const testing_support::FilledOutputModel nan("sortformer-nan", real, {"speaker_preds"}, temp.path());
    SortformerDiarizer diarizer(SortformerConfig::defaults(), DiarizerTimelineConfig::sortformerDefault());
    diarizer.initialize(SortformerModels(SortformerConfig::defaults(), nan.model(), 0));
    diarizer.processComplete(testing_support::toneScript(conversation(30, {0, 1}), 30));
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    EXPECT_EQ(diarizer.state().spkcacheLength, 188);
}

TEST(SortformerDiarizer, CancellationStopsBeforeTheNextChunk) {
    auto diarizer = loadedDiarizer();
    std::stop_source stop;
    stop.request_stop();
    diarizer->addAudio(testing_support::toneScript({}, 3.0));
    EXPECT_THROW(diarizer->process(stop.get_token()), platform::CancellationError);
    EXPECT_THROW(diarizer->processComplete(testing_support::toneScript({}, 3.0), std::nullopt, std::nullopt,
                                           true, nullptr, stop.get_token()),
                 platform::CancellationError);
}

TEST(SortformerDiarizer, CleanupReleasesTheModels) {
    auto diarizer = loadedDiarizer();
    diarizer->processComplete(testing_support::toneScript({{0, 0.5, 2.0}}, 3.0));
    diarizer->cleanup();
    EXPECT_FALSE(diarizer->isAvailable());
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    EXPECT_THROW(diarizer->process(), SortformerError);
    diarizer->initialize(tinyModels());
    EXPECT_TRUE(diarizer->isAvailable());
    EXPECT_EQ(diarizer->state().meanSilenceEmbedding.size(), 512u);
}

} // namespace
} // namespace corvenna
