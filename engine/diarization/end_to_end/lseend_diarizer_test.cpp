#include "engine/diarization/common/diarization_der.h"
#include "engine/diarization/end_to_end/lseend_diarizer.h"
#include "engine/diarization/end_to_end/lseend_error.h"
#include "platform/log_sinks.h"
#include "testing/filled_output_model.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/timeline_spans.h"
#include "testing/tone_script.h"

#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

namespace neural = platform::neural;
using testing_support::hypothesisOf;
using testing_support::spansOf;
using testing_support::ToneTurn;

std::shared_ptr<LSEENDModel> stepModel(int step) {
    static const auto one = std::make_shared<LSEENDModel>(
        testing_support::onnxTestModel("lseend") / "Step1.mlmodelc", neural::ComputeUnits::cpuOnly);
    static const auto five = std::make_shared<LSEENDModel>(
        testing_support::onnxTestModel("lseend") / "Step5.mlmodelc", neural::ComputeUnits::cpuOnly);
    return step == 1 ? one : five;
}

LSEENDError::Kind kindOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const LSEENDError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no LSEENDError";
    return LSEENDError::Kind::initializationFailed;
}

// Tone scripts with soft edges: an abrupt onset splashes into the neighbouring slots' bands.
std::vector<float> script(const std::vector<ToneTurn>& turns, double seconds, unsigned seed = 1) {
    return testing_support::toneScript(turns, seconds, seed, 0.1);
}

// Speakers 1, 2, 3 and 8 after 2 s of noise, no speaker over half of what came before (the running mean
// fades a long tone).
const std::vector<ToneTurn> kScript = {{0, 2.0, 3.5},  {1, 4.0, 5.5},   {2, 6.0, 7.5},   {7, 8.0, 9.0},
                                       {0, 9.5, 10.5}, {1, 11.0, 12.0}, {2, 12.5, 13.5}, {7, 14.0, 15.0}};

TEST(LSEENDDiarizer, WithoutAModel) {
    LSEENDDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 1);
    EXPECT_FLOAT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1f);
    EXPECT_FALSE(diarizer.numSpeakers());
    EXPECT_FALSE(diarizer.targetSampleRate());
    EXPECT_NO_THROW(diarizer.addAudio({}));
    EXPECT_EQ(kindOf([&] { diarizer.addAudio(std::vector<float>(10)); }), LSEENDError::Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { diarizer.process(); }), LSEENDError::Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { diarizer.finalizeSession(); }), LSEENDError::Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { diarizer.enrollSpeaker(std::vector<float>(10), std::nullopt, "A", false); }),
              LSEENDError::Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { diarizer.processComplete(std::vector<float>(10)); }),
              LSEENDError::Kind::notInitialized);
}

TEST(LSEENDDiarizer, TheModelDecidesSlotsAndFrameLength) {
    auto config = DiarizerTimelineConfig::defaults(2, 0.05f);
    config.onsetThreshold = 0.7f;
    LSEENDDiarizer diarizer(stepModel(1), config);
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4);
    EXPECT_FLOAT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1f);
    EXPECT_FLOAT_EQ(diarizer.timeline()->config().onsetThreshold, 0.7f);
    EXPECT_EQ(*diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.1f));
    EXPECT_EQ(diarizer.targetSampleRate(), 8000);
    LSEENDDiarizer later(config);
    later.initialize(stepModel(5));
    EXPECT_EQ(later.timeline()->config().numSpeakers, 4);
    EXPECT_FLOAT_EQ(later.timeline()->config().onsetThreshold, 0.7f);
}

TEST(LSEENDDiarizer, TheOutputDelayIsDroppedOnce) {
    LSEENDDiarizer diarizer(stepModel(5));
    EXPECT_FALSE(diarizer.process());
    const auto audio = script({}, 2.0);
    std::vector<std::array<std::int64_t, 3>> progress;
    // Two audio chunks of 0.5 s (and 48 samples of context at 8 kHz) make the first model input.
    const auto first = diarizer.process(std::span(audio).first(16096), 16000.0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkResult.finalizedFrameCount, 3); // 5 − conv_delay 2
    const auto second = diarizer.process(std::span(audio).subspan(16096, 8000), 16000.0);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunkResult.finalizedFrameCount, 5);
    EXPECT_EQ(diarizer.numFramesProcessed(), 8);
    EXPECT_EQ(diarizer.timeline()->numTentativeFrames(), 0);
}

TEST(LSEENDDiarizer, StepSizesAgreeAndTheScriptIsFound) {
    const auto audio = script(kScript, 17.0);
    LSEENDDiarizer hundred(stepModel(1));
    LSEENDDiarizer fiveHundred(stepModel(5));
    std::vector<std::array<std::int64_t, 3>> progress;
    hundred.processComplete(audio, 16000.0, std::nullopt, true,
                            [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                progress.push_back({done, total, chunks});
                            });
    fiveHundred.processComplete(audio, 16000.0);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front()[0], 800);
    EXPECT_EQ(progress.front()[2], 1);
    EXPECT_EQ(progress.back()[0], progress.back()[1]);
    const auto a = spansOf(*hundred.timeline());
    const auto b = spansOf(*fiveHundred.timeline());
    EXPECT_EQ(a, b);
    const auto der = DiarizationDER::compute(testing_support::referenceOf(kScript),
                                             hypothesisOf(*hundred.timeline()), 0.01, 0);
    EXPECT_LT(der.der, 0.1) << "miss " << der.miss << " fa " << der.falseAlarm << " conf " << der.confusion;
    EXPECT_EQ(der.mapping.size(), 4u);
    EXPECT_EQ(hundred.finalizeSession(), std::nullopt); // processComplete finalized the stream
}

TEST(LSEENDDiarizer, AFileGivesTheTimelineOfItsSamples) {
    testing_support::TempDir temp;
    const auto audio = script(kScript, 17.0);
    const auto file = testing_support::writeToneWav(temp / "talk.wav", audio);
    LSEENDDiarizer fromSamples(stepModel(1));
    const auto expected = spansOf(*fromSamples.processComplete(audio, 16000.0));
    EXPECT_FALSE(expected.empty());
    LSEENDDiarizer fromFile(stepModel(1));
    EXPECT_EQ(spansOf(*fromFile.processComplete(file)), expected);
    EXPECT_ANY_THROW(fromFile.processComplete(temp / "missing.wav"));
}

TEST(LSEENDDiarizer, FinalizingTwiceResetAndCleanup) {
    LSEENDDiarizer diarizer(stepModel(1));
    diarizer.addAudio(script({{0, 2.0, 3.0}}, 3.5), 16000.0);
    diarizer.process();
    EXPECT_TRUE(diarizer.finalizeSession());
    EXPECT_FALSE(diarizer.finalizeSession());
    EXPECT_TRUE(diarizer.timeline()->hasSegments());
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.numSpeakers());
    EXPECT_TRUE(diarizer.timeline()->hasSegments());
    diarizer.initialize(stepModel(1));
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    diarizer.addAudio(script({{0, 2.0, 3.0}}, 3.5), 16000.0);
    diarizer.process();
    diarizer.reset();
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    EXPECT_TRUE(diarizer.timeline()->speakers().empty());
}

TEST(LSEENDDiarizer, NonFiniteSamplesAreRefused) {
    LSEENDDiarizer diarizer(stepModel(1));
    std::vector<float> audio(8000, 0.0f);
    audio[7] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(kindOf([&] { diarizer.addAudio(audio); }), LSEENDError::Kind::invalidAudioData);
    EXPECT_EQ(kindOf([&] { diarizer.processComplete(audio); }), LSEENDError::Kind::invalidAudioData);
    EXPECT_EQ(kindOf([&] { diarizer.enrollSpeaker(audio, std::nullopt, "A", false); }),
              LSEENDError::Kind::invalidAudioData);
    // Nothing was queued: the stream ends as an empty one does.
    LSEENDDiarizer untouched(stepModel(1));
    diarizer.finalizeSession();
    untouched.finalizeSession();
    EXPECT_EQ(diarizer.numFramesProcessed(), untouched.numFramesProcessed());
}

TEST(LSEENDDiarizer, ProbabilitiesThatAreNotNumbersMakeNoSegments) {
    testing_support::TempDir temp;
    const testing_support::FilledOutputModel nan(
        "lseend-nan",
        testing_support::loadTinyModel(testing_support::onnxTestModel("lseend") / "Step1.mlmodelc"),
        {"probs"}, temp.path());
    LSEENDDiarizer diarizer(
        std::make_shared<LSEENDModel>(temp / "lseend-nan.mlmodelc", neural::ComputeUnits::cpuOnly));
    diarizer.processComplete(script(kScript, 17.0), 16000.0);
    EXPECT_GT(diarizer.numFramesProcessed(), 0);
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    EXPECT_TRUE(diarizer.timeline()->speakers().empty());
}

TEST(LSEENDDiarizer, EnrolmentNamesASlotAndPrimesTheModel) {
    LSEENDDiarizer diarizer(stepModel(1));
    const auto ada = script({{1, 2.0, 3.5}}, 4.0);
    // Silence only: nothing, everything rolled back.
    EXPECT_EQ(diarizer.enrollSpeaker(script({}, 3.0), 16000.0, "Ada", false), nullptr);
    EXPECT_TRUE(diarizer.timeline()->speakers().empty());

    const auto enrolled = diarizer.enrollSpeaker(ada, 16000.0, "Ada", false);
    ASSERT_TRUE(enrolled);
    EXPECT_EQ(enrolled->name(), "Ada");
    EXPECT_EQ(enrolled->index(), 1); // speaker 2's fixed slot
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    // The same voice again under another name: its slot is named, nothing else is touched.
    EXPECT_EQ(diarizer.enrollSpeaker(ada, 16000.0, "Bea", false), nullptr);
    const auto renamed = diarizer.enrollSpeaker(ada, 16000.0, "Bea", true);
    EXPECT_EQ(renamed, enrolled);
    EXPECT_EQ(enrolled->name(), "Bea");

    // processComplete right after keeps the enrolled speaker.
    diarizer.processComplete(script({{1, 2.0, 3.0}}, 4.0), 16000.0);
    ASSERT_TRUE(diarizer.timeline()->speakers().contains(1));
    EXPECT_EQ(diarizer.timeline()->speakers().at(1), enrolled);
    EXPECT_TRUE(enrolled->hasSegments());
}

TEST(LSEENDDiarizer, EnrolmentPrefersAnUnnamedSlotTheSpeechTouches) {
    LSEENDDiarizer diarizer(stepModel(1));
    const auto ada = diarizer.enrollSpeaker(script({{1, 2.0, 3.5}}, 4.0), 16000.0, "Ada", false);
    ASSERT_TRUE(ada);
    ASSERT_EQ(ada->index(), 1);
    // Mostly Ada's voice, a little of speaker 3's: the slot nobody has named wins.
    const auto cy = diarizer.enrollSpeaker(script({{1, 2.0, 3.5}, {2, 3.7, 4.2}}, 4.5), 16000.0, "Cy", false);
    ASSERT_TRUE(cy);
    EXPECT_EQ(cy->index(), 2);
    EXPECT_EQ(ada->name(), "Ada");
    EXPECT_EQ(diarizer.timeline()->speakers().size(), 2u);
}

TEST(LSEENDDiarizer, AFailedEnrolmentRestoresQueuesAndState) {
    LSEENDDiarizer diarizer(stepModel(1));
    const auto ada = script({{0, 2.0, 3.5}}, 4.0);
    ASSERT_TRUE(diarizer.enrollSpeaker(ada, 16000.0, "Ada", false));
    // Mid-stream: audio queued (not all processed), then an enrolment that can only land on Ada's slot.
    const auto stream = script({{0, 0.5, 1.5}}, 2.03);
    diarizer.addAudio(stream, 16000.0);
    diarizer.process();
    diarizer.addAudio(script({}, 0.07), 16000.0);
    auto twin = std::make_unique<LSEENDDiarizer>(stepModel(1));
    ASSERT_TRUE(twin->enrollSpeaker(ada, 16000.0, "Ada", false));
    twin->addAudio(stream, 16000.0);
    twin->process();
    twin->addAudio(script({}, 0.07), 16000.0);

    std::vector<std::string> warnings;
    platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category == "LSEENDDiarizer")
            warnings.push_back(entry.message);
    });
    const auto before = spansOf(*diarizer.timeline());
    EXPECT_EQ(diarizer.enrollSpeaker(ada, 16000.0, "Cy", false), nullptr);
    EXPECT_EQ(warnings,
              std::vector<std::string>{"Enrolling speaker mid session. The timeline will be reset if "
                                       "successful."});
    EXPECT_EQ(spansOf(*diarizer.timeline()), before);
    EXPECT_EQ(diarizer.timeline()->speakers().at(0)->name(), "Ada");
    // The queued audio and the model state are as before: the rest of the stream comes out the same.
    const auto rest = script({{0, 0.0, 1.0}}, 2.0, 9);
    diarizer.process(rest, 16000.0);
    twin->process(rest, 16000.0);
    diarizer.finalizeSession();
    twin->finalizeSession();
    EXPECT_EQ(spansOf(*diarizer.timeline()), spansOf(*twin->timeline()));
    EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), twin->timeline()->finalizedPredictions());
}

TEST(LSEENDDiarizer, AnEnrolmentMidStreamRestartsTheFrames) {
    LSEENDDiarizer diarizer(stepModel(1));
    diarizer.process(script({{2, 2.0, 3.0}}, 3.5), 16000.0);
    ASSERT_TRUE(diarizer.timeline()->hasSegments());
    const auto enrolled = diarizer.enrollSpeaker(script({{0, 0.5, 2.0}}, 2.5), 16000.0, "Ada", false);
    ASSERT_TRUE(enrolled);
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    const auto next = diarizer.process(script({}, 1.0), 16000.0);
    ASSERT_TRUE(next);
    // The first chunks after the enrolment drop conv_delay frames again.
    EXPECT_EQ(next->chunkResult.finalizedFrameCount,
              static_cast<std::int64_t>(next->chunkResult.finalizedPredictions.size() / 4));
    EXPECT_LT(diarizer.numFramesProcessed(), 10);
}

} // namespace
} // namespace corvenna
