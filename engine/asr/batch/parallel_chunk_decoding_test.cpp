// Long audio through the chunker: on the tiny ONNX sets whose audio carries the script, and on scripted
// models where the test decides when chunks finish or fail.
#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/chunk_processor.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/recognition_results.h"
#include "testing/scripted_parakeet.h"
#include "testing/tdt_script.h"
#include "testing/temp_dir.h"
#include "testing/tiny_parakeet.h"

#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace corvenna {
namespace {

using testing_support::drain;
using testing_support::framesOf;
using testing_support::tokensOf;

using testing_support::pieceId;
using testing_support::TdtScript;
using testing_support::tinyParakeet;

// Sentences of three to seven words (some with a continuation piece), each ending in a full stop, with pauses
// between them.
TdtScript longScript(std::int64_t seconds, const TokenVocabulary& vocabulary, unsigned seed = 7) {
    static const char* const words[] = {
        "\u2581cat",   "\u2581sat",   "\u2581on",      "\u2581mat",   "\u2581dog",   "\u2581ran",
        "\u2581world", "\u2581good",  "\u2581morning", "\u2581we",    "\u2581go",    "\u2581seven",
        "\u2581eight", "\u2581nine",  "\u2581ten",     "\u2581river", "\u2581stone", "\u2581light",
        "\u2581house", "\u2581green", "\u2581blue"};
    static const char* const endings[] = {"s", "ing", "ed"};
    std::mt19937 random(seed);
    TdtScript script(seconds * 16000);
    std::int64_t frame = 5;
    while (frame + 40 < script.frames()) {
        std::vector<std::int64_t> ids;
        const int count = 3 + static_cast<int>(random() % 5);
        for (int w = 0; w < count; ++w) {
            ids.push_back(pieceId(vocabulary, words[random() % std::size(words)]));
            if (random() % 4 == 0)
                ids.push_back(pieceId(vocabulary, endings[random() % std::size(endings)]));
        }
        ids.push_back(pieceId(vocabulary, "."));
        frame = script.sentence(frame, ids) + 5 + static_cast<std::int64_t>(random() % 16);
    }
    return script;
}

// Every value of a finished stream, in order; the stream must end.

struct LongCase {
    const char* set;
    AsrModelVersion version;
    int workers;
};

class LongAudio : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongAudio, TenMinutesYieldTheScriptOnce) {
    const auto& models = tinyParakeet(GetParam().set, GetParam().version);
    const auto script = longScript(600, models.vocabulary);
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = GetParam().workers}), models);
    const auto stream = manager.transcriptionProgressStream();
    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    const auto result = manager.transcribe(std::span<const float>(script.samples()), state);
    EXPECT_EQ(tokensOf(result), script.expectedTokens);
    EXPECT_EQ(framesOf(result), script.expectedFrames);
    EXPECT_EQ(result.text, manager.convertTokensToText(script.expectedTokens));
    EXPECT_DOUBLE_EQ(result.duration, 600.0);
    EXPECT_NEAR(result.confidence, 0.9f, 1e-4); // a single-precision sum over thousands of tokens
    EXPECT_FALSE(state.lastToken);              // the chunker leaves the caller's state alone

    const auto progress = drain(*stream);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

std::string longName(const ::testing::TestParamInfo<LongCase>& info) {
    return std::string(info.param.set) + "_" + std::to_string(info.param.workers) + "_workers";
}

INSTANTIATE_TEST_SUITE_P(Sets, LongAudio,
                         ::testing::Values(LongCase{"v3", AsrModelVersion::v3, 1},
                                           LongCase{"v3", AsrModelVersion::v3, 4},
                                           LongCase{"v2", AsrModelVersion::v2, 1},
                                           LongCase{"v2", AsrModelVersion::v2, 4},
                                           LongCase{"tdtCtc110m", AsrModelVersion::tdtCtc110m, 4},
                                           LongCase{"tdtJa", AsrModelVersion::tdtJa, 4}),
                         longName);

TEST(ParallelChunkDecoding, ProgressOfRegularChunks) {
    const auto& models = tinyParakeet("v2", AsrModelVersion::v2);
    const auto script = longScript(500000 / 16000 + 1, models.vocabulary);
    std::vector<float> samples(script.samples().begin(), script.samples().begin() + 500000);
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 1}), models);
    std::vector<double> progress;
    ChunkProcessor::standard(std::make_shared<ArrayAudioSampleSource>(samples))
        .process(
            manager, ChunkProcessor::Clock::now(), [&](double fraction) { progress.push_back(fraction); },
            std::nullopt);
    EXPECT_EQ(progress,
              (std::vector<double>{238080.0 / 500000, 444160.0 / 500000})); // none for the last chunk
}

TEST(ParallelChunkDecoding, ThePoolIsLoggedOnlyWithSeveralWorkers) {
    const auto& models = tinyParakeet("v3", AsrModelVersion::v3);
    const auto script = longScript(20, models.vocabulary);
    for (const int workers : {1, 3}) {
        const testing_support::LogRecorder log;
        AsrManager manager(ASRConfig({.parallelChunkConcurrency = workers}), models);
        auto state = TdtDecoderState::make(2);
        manager.transcribe(std::span<const float>(script.samples()), state);
        EXPECT_EQ(log.contains("ChunkProcessor", "ChunkProcessor using worker pool of size 3"), workers == 3);
        EXPECT_TRUE(log.startingWith("ChunkProcessor", "ChunkProcessor using worker pool").size() ==
                    (workers == 3 ? 1u : 0u));
    }
}

TEST(ParallelChunkDecoding, SpeechEndingBeforeTheLastChunkSkipsIt) {
    const auto& models = tinyParakeet("v3", AsrModelVersion::v3);
    auto script = longScript(13, models.vocabulary);
    script.samples().resize(30 * 16000, 0.0f); // then 17 s of silence
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 2}), models);
    auto state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(std::span<const float>(script.samples()), state);
    EXPECT_EQ(tokensOf(result), script.expectedTokens);
    EXPECT_DOUBLE_EQ(result.duration, 30.0);
}

TEST(ParallelChunkDecoding, AllChunksSilent) {
    AsrManager manager(ASRConfig::defaults(), tinyParakeet("v2", AsrModelVersion::v2));
    auto state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(std::vector<float>(600000, 0.0f), state);
    EXPECT_EQ(result.text, "");
    ASSERT_TRUE(result.tokenTimings);
    EXPECT_TRUE(result.tokenTimings->empty());
    EXPECT_FLOAT_EQ(result.confidence, 0.1f);
}

// Scripted chunks: every frame whose first 16 samples add up to a marker decides a token; chunk 0 is slow,
// so later chunks finish first.
class ScriptedChunks : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    std::atomic<int> calls{0};
    std::function<void(const testing_support::ScriptedJointInput&)> onCall;
    testing_support::ScriptedParakeet set{temp.path(),
                                          [this](const testing_support::ScriptedJointInput& input) {
                                              ++calls;
                                              if (onCall)
                                                  onCall(input);
                                              const bool marked = input.level > 0.5f;
                                              return testing_support::ScriptedJointDecision{
                                                  marked ? static_cast<std::int64_t>(input.level * 10) : 1024,
                                                  0.9f, 1};
                                          },
                                          {.version = AsrModelVersion::v2}};

    // A marker (level x 10 = token) at every 40th frame.
    static std::vector<float> audio(std::int64_t seconds) {
        std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0f);
        for (std::int64_t frame = 3; frame * 1280 < static_cast<std::int64_t>(samples.size()); frame += 40) {
            for (int i = 0; i < 16; ++i)
                samples[static_cast<std::size_t>(frame * 1280 + i)] = static_cast<float>(frame % 7 + 1) / 16;
        }
        return samples;
    }
};

TEST_F(ScriptedChunks, ChunksFinishingOutOfOrderAreJoinedInOrder) {
    onCall = [](const testing_support::ScriptedJointInput& input) {
        if (input.frame == 0 && input.audioLength == 238080 && input.level == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const auto samples = audio(60);
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 4}), set.models());
    auto state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(std::span<const float>(samples), state);
    std::vector<std::int64_t> expected;
    for (std::int64_t frame = 3; frame * 1280 < static_cast<std::int64_t>(samples.size()); frame += 40)
        expected.push_back(frame);
    EXPECT_EQ(framesOf(result), expected);
}

TEST_F(ScriptedChunks, AFailingChunkFailsTheWholeTranscriptionAndItsProgress) {
    onCall = [](const testing_support::ScriptedJointInput& input) {
        if (input.frame == 100 && input.audioLength < 230000) // the last chunk
            throw std::runtime_error("the joint model broke");
    };
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 4}), set.models());
    const auto stream = manager.transcriptionProgressStream();
    auto state = TdtDecoderState::make(2);
    const auto samples = audio(60);
    EXPECT_EQ(
        testing_support::failureMessage([&] { manager.transcribe(std::span<const float>(samples), state); }),
        "the joint model broke");
    EXPECT_EQ(testing_support::failureMessage([&] { drain(*stream); }), "the joint model broke");
}

TEST_F(ScriptedChunks, CancellationStopsEveryChunk) {
    std::stop_source stop;
    onCall = [&](const testing_support::ScriptedJointInput&) {
        if (calls == 200)
            stop.request_stop();
    };
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 3}), set.models());
    auto state = TdtDecoderState::make(2);
    const auto samples = audio(120);
    EXPECT_THROW(manager.transcribe(std::span<const float>(samples), state, std::nullopt, stop.get_token()),
                 platform::CancellationError);
    const int after = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, after); // nothing runs on after the call returned
    EXPECT_LT(after, 1500);
}

} // namespace
} // namespace corvenna
