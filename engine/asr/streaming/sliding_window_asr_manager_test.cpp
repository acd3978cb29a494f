#include "engine/asr/streaming/sliding_window_asr_manager.h"
#include "engine/foundation/asr_error.h"
#include "testing/ctc_script.h"
#include "testing/log_recorder.h"
#include "testing/scripted_parakeet.h"
#include "testing/tdt_script.h"
#include "testing/temp_dir.h"
#include "testing/tiny_ctc.h"
#include "testing/tiny_parakeet.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

namespace corvenna {
namespace {

using testing_support::LogRecorder;
using testing_support::ScriptedJointDecision;
using testing_support::ScriptedJointInput;

constexpr std::int64_t kFrame = 1280;

PcmBufferView mono(std::span<const float> samples) {
    return {AudioFormat::monoFloat(16000), samples};
}

void feed(SlidingWindowAsrManager& manager, std::span<const float> samples, std::size_t piece) {
    for (std::size_t at = 0; at < samples.size(); at += piece)
        manager.streamAudio(mono(samples.subspan(at, std::min(piece, samples.size() - at))));
}

std::vector<SlidingWindowTranscriptionUpdate> drain(SlidingWindowUpdateStream& stream) {
    std::vector<SlidingWindowTranscriptionUpdate> updates;
    while (auto update = stream.tryPop())
        updates.push_back(std::move(*update));
    return updates;
}

// Windows aligned to whole encoder frames, so that a frame of the audio is a frame of every window:
// centre 9.6 s, contexts 1.6 s.
SlidingWindowAsrConfig alignedConfig() {
    SlidingWindowAsrConfig config;
    config.chunkSeconds = 9.6;
    config.leftContextSeconds = 1.6;
    config.rightContextSeconds = 1.6;
    config.minContextForConfirmation = 10.0;
    config.confirmationThreshold = 0.85;
    return config;
}

TEST(SlidingWindowAsrManagerStatics, GlobalFrameOffset) {
    const std::vector<std::int64_t> frames{0, 3, 10};
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset(frames, 144000),
              (std::vector<std::int64_t>{112, 115, 122}));
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset(frames, 1000), frames);
    EXPECT_TRUE(SlidingWindowAsrManager::applyGlobalFrameOffset({}, 144000).empty());
}

TEST(SlidingWindowAsrManagerStatics, TextHelpers) {
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("", "b"), "b");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("a", ""), "a");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("a", "b"), "a b");
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("hello  world", "Hello World!"), "World!");
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("  ", "Hello"), std::nullopt);
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("raw", ""), std::nullopt);
}

// The tiny ONNX v3 set: the audio carries the script.
TEST(SlidingWindowAsrManagerTiny, TenMinutesGiveTheScriptOnce) {
    const auto& models = testing_support::tinyParakeet("v3", AsrModelVersion::v3);
    testing_support::TdtScript script(600 * 16000);
    std::vector<std::string> expectedWords;
    const std::vector<std::string> words{"\u2581the", "\u2581cat", "\u2581sat",
                                         "\u2581on",  "\u2581a",   "\u2581mat"};
    // A word every 0.56 s, with the speech tone between, all through the ten minutes.
    for (std::int64_t frame = 25, i = 0; frame + 8 < script.frames(); frame += 7, ++i) {
        const std::string& word = words[static_cast<std::size_t>(i) % words.size()];
        script.sentence(frame, {testing_support::pieceId(models.vocabulary, word)});
        expectedWords.push_back(word.substr(3));
    }
    std::string expected;
    for (const auto& word : expectedWords)
        expected += (expected.empty() ? "" : " ") + word;

    SlidingWindowAsrManager manager(alignedConfig());
    manager.loadModels(models);
    const auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);
    feed(manager, script.samples(), 4097);
    EXPECT_EQ(manager.finish(), expected);
    EXPECT_EQ(manager.failedWindowCount(), 0);
    const auto published = drain(*updates);
    ASSERT_EQ(published.size(), static_cast<std::size_t>(manager.processedChunks()));
    std::vector<std::int64_t> tokens;
    std::vector<double> starts;
    for (const auto& update : published) {
        tokens.insert(tokens.end(), update.tokenIds.begin(), update.tokenIds.end());
        for (const auto& timing : update.tokenTimings)
            starts.push_back(timing.startTime);
    }
    EXPECT_EQ(tokens, script.expectedTokens);
    ASSERT_EQ(starts.size(), script.expectedFrames.size());
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_NEAR(starts[i], static_cast<double>(script.expectedFrames[i] - 1) * 0.08, 1e-9) << i;
}

// A scripted set: frame f's first sample holds the token id the joint decides there; a negative value makes
// the joint fail. The mark kCutWord is a word a window hears cut short in its last 40 frames ("t1") and whole
// elsewhere ("t12").
constexpr float kCutWord = 100.0f;

class SlidingWindowScripted : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    testing_support::ScriptedParakeet set{
        temp.path(),
        [](const ScriptedJointInput& input) {
            if (input.level < -0.5f)
                throw std::runtime_error("scripted joint failure");
            if (input.level < 0.5f)
                return ScriptedJointDecision{8192, 0.9f, 1};
            if (input.level > kCutWord - 0.5f)
                return ScriptedJointDecision{input.frame >= 100 ? 1 : 12, 0.95f, 1};
            return ScriptedJointDecision{std::lround(input.level), 0.95f, 1};
        },
        {.recordInputs = true}};

    std::unique_ptr<SlidingWindowAsrManager> started(SlidingWindowAsrConfig config = alignedConfig()) {
        auto manager = std::make_unique<SlidingWindowAsrManager>(config);
        manager->loadModels(set.models());
        updates = manager->transcriptionUpdates();
        manager->startStreaming(AudioSource::system);
        return manager;
    }

    static std::vector<float> audio(double seconds,
                                    const std::vector<std::pair<std::int64_t, float>>& marks) {
        std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0f);
        for (const auto& [frame, value] : marks)
            samples[static_cast<std::size_t>(frame * kFrame)] = value;
        return samples;
    }

    std::vector<std::int64_t> windowLengths() {
        std::vector<std::int64_t> lengths;
        for (const auto& call : set.preprocessorCalls().calls())
            lengths.push_back(
                static_cast<std::int64_t>(call.inputs.at("audio_length").multiArrayValue()->value(0)));
        return lengths;
    }

    std::shared_ptr<SlidingWindowUpdateStream> updates;
};

TEST_F(SlidingWindowScripted, StartingNeedsModelsAValidWindowAndHappensOnce) {
    SlidingWindowAsrManager bare;
    EXPECT_THROW(bare.startStreaming(AudioSource::microphone), ASRError);
    SlidingWindowAsrManager tooLong(SlidingWindowAsrConfig::custom(12.0, 0.9));
    tooLong.loadModels(set.models());
    try {
        tooLong.startStreaming(AudioSource::microphone);
        ADD_FAILURE();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    }
    const auto manager = started();
    EXPECT_EQ(manager->source(), AudioSource::system);
    try {
        manager->startStreaming(AudioSource::microphone);
        ADD_FAILURE();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(std::string(error.what()), "A stream already exists for source: system");
    }
    manager->finish();
}

TEST_F(SlidingWindowScripted, WindowScheduleOfThePresets) {
    // The recogniser pads a window below 188 frames to whole 1280-sample frames: 80000 samples reach the
    // model as 80640, 208000 as 208640; 240000 stays.
    struct Case {
        double seconds;
        std::vector<std::int64_t> lengths; // samples of each decoded window, in order
    };
    const Case cases[] = {
        {5.0, {80640}},                   // nothing while streaming; finish decodes all 80000 samples
        {12.0, {176640, 192000}},         // the flush: a chunk, then a last window over all of it
        {13.0, {208640, 208640}},         // the first window needs 208000 samples and starts at 0
        {24.0, {208640, 240000, 208640}}, // ends at a window end: the flush still covers 176000 to 384000
        {30.0, {208640, 240000, 208640}}, // the flush's last window is moved back to 17 s
    };
    for (const Case& c : cases) {
        set.preprocessorCalls().clearRecords();
        const auto manager = started(SlidingWindowAsrConfig::defaults());
        feed(*manager, audio(c.seconds, {}), 16000);
        EXPECT_EQ(manager->finish(), "");
        EXPECT_EQ(windowLengths(), c.lengths) << c.seconds;
    }
}

TEST_F(SlidingWindowScripted, BuffersOfAnySizeAgree) {
    const auto samples = audio(30.0, {{30, 11}, {100, 12}, {160, 13}, {200, 14}, {300, 15}});
    for (const std::size_t piece : {std::size_t{1279}, std::size_t{4097}, samples.size()}) {
        const auto manager = started();
        feed(*manager, samples, piece);
        EXPECT_EQ(manager->finish(), "t11 t12 t13 t14 t15") << piece;
    }
}

TEST_F(SlidingWindowScripted, ConfirmationPromotesThePreviousWindow) {
    // Windows at 11.2 s, 20.8 s and 30.4 s of audio, all after the 10 s of context.
    const auto manager = started();
    feed(*manager, audio(31.0, {{40, 11}, {150, 12}, {260, 13}}), 16000);
    manager->finish();
    const auto published = drain(*updates);
    ASSERT_EQ(published.size(), 4u); // three windows while streaming, one for the tail
    EXPECT_TRUE(published[0].isConfirmed);
    EXPECT_EQ(published[0].text, "t11");
    EXPECT_EQ(published[1].text, "t12");
    EXPECT_EQ(published[2].text, "t13");
    EXPECT_EQ(manager->confirmedTranscript(), "t11 t12");
    EXPECT_EQ(manager->volatileTranscript(), "t13");
}

TEST_F(SlidingWindowScripted, ShortStreamsStayVolatile) {
    const LogRecorder log;
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    const auto manager = started();
    feed(*manager, audio(6.0, {{20, 11}}), 16000);
    EXPECT_EQ(manager->finish(), "t11");
    EXPECT_EQ(manager->confirmedTranscript(), "");
    EXPECT_EQ(manager->volatileTranscript(), "t11");
    EXPECT_TRUE(log.contains("SlidingWindowASR",
                             "VOLATILE (0.95): insufficient context (6.0s) - updated volatile 't11'"));
}

TEST_F(SlidingWindowScripted, AWindowRetractsTheTokensItSupersedes) {
    // A window hears a word cut short ("t1") in its last 40 frames; the next window, 120 frames on, hears it
    // whole ("t12", from one frame before the mark) and supersedes the last accumulated token. The retracted
    // word goes from the end of the volatile text, also when it is all of it.
    struct Case {
        const char* name;
        double seconds;
        std::vector<std::pair<std::int64_t, float>> marks;
        std::vector<std::string> texts; // of the published windows, the last one the empty flush
        std::int64_t wholeFrame;        // where the window that hears the word whole puts it
        std::string confirmed;
    };
    const std::vector<Case> cases{
        // Window 1's text was volatile and ended with the cut word: it went before window 2 was merged, so
        // the
        // confirmed text holds "t11" alone.
        {"the volatile text ends with the cut word",
         21.0,
         {{40, 11}, {130, kCutWord}, {200, 13}},
         {"t11 t1", "t12 t13", ""},
         129,
         "t11"},
        // Window 2 confirms window 1's "t11" and its own text is the cut word alone.
        {"the volatile text is the cut word",
         31.0,
         {{40, 11}, {250, kCutWord}, {320, 13}},
         {"t11", "t1", "t12 t13", ""},
         249,
         "t11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LogRecorder log;
        AppLogger::setMinimumLevel(AppLogger::Level::debug);
        const auto manager = started();
        feed(*manager, audio(c.seconds, c.marks), 16000);
        EXPECT_EQ(manager->finish(), "t11 t12 t13");
        const auto published = drain(*updates);
        std::vector<std::string> texts;
        for (const auto& update : published)
            texts.push_back(update.text);
        EXPECT_EQ(texts, c.texts);
        ASSERT_GE(published.size(), c.texts.size());
        const auto& whole = published[c.texts.size() - 2];
        ASSERT_EQ(whole.tokenTimings.size(), 2u);
        EXPECT_DOUBLE_EQ(whole.tokenTimings[0].startTime, static_cast<double>(c.wholeFrame) * 0.08);
        EXPECT_EQ(manager->confirmedTranscript(), c.confirmed);
        EXPECT_TRUE(log.contains("ASR", "Window seam: dropped 1 trailing previous token(s), 0 leading "
                                        "current token(s)"))
            << "the batch recogniser reported no superseded token";
    }
}

TEST_F(SlidingWindowScripted, AFailedWindowIsCountedAndTheStreamGoesOn) {
    const LogRecorder log;
    const auto manager = started();
    // The first window (frames 0 to 139) fails; the second (frames 120 to 259) decodes.
    feed(*manager, audio(21.0, {{40, -1}, {200, 12}}), 16000);
    EXPECT_EQ(manager->finish(), "t12");
    EXPECT_EQ(manager->failedWindowCount(), 1);
    ASSERT_TRUE(manager->lastWindowError());
    EXPECT_EQ(manager->lastWindowError()->kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
    EXPECT_TRUE(
        log.contains("SlidingWindowASR", "Recovering from model processing error - resetting decoder state"));
    EXPECT_TRUE(log.contains("SlidingWindowASR", "Successfully reset decoder state during error recovery"));
    EXPECT_TRUE(log.contains("SlidingWindowASR",
                             "1 window(s) failed during streaming; transcript may be missing segments"));
}

TEST_F(SlidingWindowScripted, FinishFailsWhenEveryWindowFailed) {
    const auto manager = started();
    feed(*manager, audio(5.0, {{10, -1}}), 16000);
    try {
        manager->finish();
        ADD_FAILURE();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
        EXPECT_TRUE(std::string(error.what()).starts_with("Model processing failed: ")) << error.what();
    }
}

TEST_F(SlidingWindowScripted, ABufferWithAnInvalidSampleIsLoggedAndSkipped) {
    const LogRecorder log;
    const auto manager = started();
    const auto samples = audio(4.0, {{10, 11}});
    feed(*manager, samples, samples.size());
    std::vector<float> bad(1600, 0.0f);
    bad[7] = std::numeric_limits<float>::quiet_NaN();
    manager->streamAudio(mono(bad));
    feed(*manager, audio(2.0, {{5, 12}}), 32000);
    EXPECT_EQ(manager->finish(), "t11 t12"); // the bad buffer left no gap
    EXPECT_TRUE(log.contains("SlidingWindowASR", "Recovering from audio buffer error"));
    bool logged = false;
    for (const auto& message : log.messages("SlidingWindowASR"))
        logged =
            logged || message.starts_with("Audio buffer processing error: Audio buffer processing failed: ");
    EXPECT_TRUE(logged);
    EXPECT_EQ(manager->failedWindowCount(), 0);
}

TEST_F(SlidingWindowScripted, ResetStartsANewTranscriptCountedFromZero) {
    const auto manager = started();
    feed(*manager, audio(12.0, {{20, 11}}), 16000); // one window decoded while streaming
    while (manager->processedChunks() < 1)
        updates->pop();
    manager->reset();
    EXPECT_EQ(manager->volatileTranscript(), "");
    EXPECT_EQ(manager->processedChunks(), 0);
    feed(*manager, audio(3.0, {{20, 13}}), 16000);
    EXPECT_EQ(manager->finish(), "t13");
    const auto published = drain(*updates);
    ASSERT_FALSE(published.empty());
    EXPECT_DOUBLE_EQ(published.back().tokenTimings.at(0).startTime, 19 * 0.08); // timed from the reset
}

TEST_F(SlidingWindowScripted, UpdateStreamsEndOnReplacementAndCancelButNotOnFinish) {
    const auto manager = started();
    const auto second = manager->transcriptionUpdates();
    EXPECT_TRUE(updates->isClosed());
    feed(*manager, audio(3.0, {{10, 11}}), 16000);
    manager->finish();
    EXPECT_FALSE(second->isClosed());
    EXPECT_EQ(drain(*second).size(), 1u);
    manager->cancel();
    EXPECT_TRUE(second->isClosed());
    manager->streamAudio(mono(audio(1.0, {})));
    EXPECT_EQ(manager->finish(), "t11");
}

TEST_F(SlidingWindowScripted, CancelKeepsTheWindowsDecodedAndNeverFlushes) {
    // The decoding thread may have decoded none, some or all of the windows the audio filled when cancel
    // comes, whatever the scheduling; the audio after the last of them is heard only by a flush.
    struct Case {
        double seconds;
        std::vector<std::pair<std::int64_t, float>> marks;
        std::vector<std::string> afterWindows; // the transcript once so many windows are decoded
    };
    const Case cases[] = {
        {5.0, {{10, 11}}, {""}},                                          // no window is filled
        {30.0, {{40, 11}, {200, 12}, {300, 13}}, {"", "t11", "t11 t12"}}, // two, to 11.2 s and 20.8 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const auto manager = started();
        feed(*manager, audio(c.seconds, c.marks), 16000);
        manager->cancel();
        const std::int64_t decoded = manager->processedChunks();
        ASSERT_LT(decoded, static_cast<std::int64_t>(c.afterWindows.size())) << "the tail was flushed";
        EXPECT_TRUE(updates->isClosed());
        EXPECT_EQ(drain(*updates).size(), static_cast<std::size_t>(decoded));
        EXPECT_EQ(manager->finish(), c.afterWindows[static_cast<std::size_t>(decoded)]);
        EXPECT_EQ(manager->processedChunks(), decoded) << "decoded after cancel";
        manager->cleanup();
        EXPECT_THROW(manager->startStreaming(AudioSource::system), ASRError);
    }
}

TEST_F(SlidingWindowScripted, ConvertsBuffersOfOtherFormats) {
    const auto manager = started();
    std::vector<float> stereo(44100 * 2 * 4, 0.0f); // 4 s of 44.1 kHz stereo silence
    manager->streamAudio({AudioFormat{44100, 2, true}, stereo});
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(windowLengths(), (std::vector<std::int64_t>{64000}));
}

} // namespace
} // namespace corvenna

namespace corvenna {
namespace {

// One recording carries the transcript for the tiny v3 set (samples 0-2 of each frame) and the CTC evidence
// for the tiny CTC set (samples 3-6): the recogniser writes "the sat", the CTC model hears "the cat".
class SlidingWindowBoosting : public ::testing::Test {
protected:
    SlidingWindowBoosting() {
        std::filesystem::create_directories(ctcFolder.parent_path());
        std::filesystem::copy(testing_support::tinyCtcFolder("standard"), ctcFolder,
                              std::filesystem::copy_options::recursive);
        const auto& models = testing_support::tinyParakeet("v3", AsrModelVersion::v3);
        const auto the = testing_support::pieceId(models.vocabulary, "\u2581the");
        const auto sat = testing_support::pieceId(models.vocabulary, "\u2581sat");
        testing_support::TdtScript script(30 * 16000);
        // Once in the first window and once in a later one, whose times the rescorer must see from its start.
        for (const std::int64_t frame : {30, 250})
            script.sentence(frame, {the, sat});
        testing_support::CtcScript ctc(script.samples());
        const auto heard = testing_support::tinyCtcTokenizer().encode("the cat");
        for (const std::int64_t frame : {30, 250})
            ctc.column(frame, heard[0]).column(frame + 2, heard[1]);
        samples = ctc.samples();
    }

    std::string transcribe(SlidingWindowAsrManager& manager) {
        manager.loadModels(testing_support::tinyParakeet("v3", AsrModelVersion::v3));
        updates = manager.transcriptionUpdates();
        manager.startStreaming(AudioSource::microphone);
        feed(manager, samples, 4097);
        return manager.finish();
    }

    static CustomVocabularyContext vocabulary() {
        CustomVocabularyContext context;
        context.terms.emplace_back("cat");
        return context;
    }

    testing_support::TempDir temp;
    testing_support::ScopedEnv dataHome{"XDG_DATA_HOME", (temp / "data").c_str()};
    const std::filesystem::path ctcFolder =
        temp / "data" / "Corvenna" / "Models" / "parakeet-ctc-spotter-110m-coreml";
    std::vector<float> samples;
    std::shared_ptr<SlidingWindowUpdateStream> updates;
};

TEST_F(SlidingWindowBoosting, EveryWindowIsRescoredWithTheVocabulary) {
    SlidingWindowAsrManager plain(alignedConfig());
    EXPECT_EQ(transcribe(plain), "the sat the sat");

    SlidingWindowAsrManager boosted(alignedConfig());
    const LogRecorder log;
    boosted.configureVocabularyBoosting(vocabulary(), testing_support::tinyCtc());
    EXPECT_TRUE(log.contains("SlidingWindowASR",
                             "Vocabulary boosting configured with 1 terms (isLargeVocab: false)"));
    ASSERT_TRUE(boosted.vocabularyBoosting());
    EXPECT_EQ(transcribe(boosted), "the cat the cat");
    std::size_t applied = 0;
    for (const auto& update : drain(*updates)) {
        ASSERT_TRUE(update.ctcDetectedTerms); // an empty list when nothing was heard, never absent
        if (update.ctcAppliedTerms) {
            EXPECT_EQ(*update.ctcAppliedTerms, (std::vector<std::string>{"cat"}));
            EXPECT_EQ(*update.ctcDetectedTerms, (std::vector<std::string>{"cat"}));
            ++applied;
        }
    }
    EXPECT_EQ(applied, 2u);
}

TEST_F(SlidingWindowBoosting, AFailedConfigurationKeepsThePreviousSession) {
    SlidingWindowAsrManager manager(alignedConfig());
    manager.configureVocabularyBoosting(vocabulary(), testing_support::tinyCtc());
    const auto before = manager.vocabularyBoosting();
    std::filesystem::remove(ctcFolder / "tokenizer.json");
    EXPECT_THROW(manager.configureVocabularyBoosting(vocabulary(), testing_support::tinyCtc()),
                 CtcTokenizer::Error);
    EXPECT_EQ(manager.vocabularyBoosting(), before);
    manager.setVocabularyBoosting(nullptr);
    EXPECT_FALSE(manager.vocabularyBoosting());
}

TEST(SlidingWindowAsrManagerStatics, RenderedLastWordFollowsAppliedReplacements) {
    const std::vector<RescoringResult> replacements{{"sat!", -9.0f, "cat", 1.0f, true, "r"},
                                                    {"mat", -9.0f, "hat", 1.0f, false, "r"}};
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("the Sat", "the cat", replacements), "cat");
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("the mat", "the mat.", replacements), "mat.");
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord(" ", "the cat", replacements), std::nullopt);
}

} // namespace
} // namespace corvenna
