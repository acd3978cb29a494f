#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/chunk_processor.h"
#include "testing/log_recorder.h"
#include "testing/scripted_parakeet.h"
#include "testing/tdt_script.h"
#include "testing/temp_dir.h"
#include "testing/tiny_parakeet.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <numbers>

namespace corvenna {
namespace {

using testing_support::ScriptedJointDecision;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
using testing_support::ScriptedJointInput;

ChunkProcessor processorOver(std::vector<float> samples) {
    return ChunkProcessor::standard(std::make_shared<ArrayAudioSampleSource>(std::move(samples)));
}

// Frames [from, to) of a steady level.
void level(std::vector<float>& samples, std::int64_t from, std::int64_t to, float value) {
    std::fill(samples.begin() + from * 1280, samples.begin() + to * 1280, value);
}

TEST(SeamGapRepair, AdaptiveThreshold) {
    EXPECT_FLOAT_EQ(processorOver(std::vector<float>(64000)).adaptiveSpeechRmsThreshold(), 0.008f);
    std::vector<float> loud(64000, 0.1f);
    EXPECT_FLOAT_EQ(processorOver(loud).adaptiveSpeechRmsThreshold(), 0.008f);
    std::vector<float> quiet(64000, 0.001f);
    EXPECT_FLOAT_EQ(processorOver(quiet).adaptiveSpeechRmsThreshold(), 0.0005f);
    std::vector<float> mixed(40 * 1280, 0.0f); // silent frames do not count: the 75th percentile of 20 frames
    level(mixed, 0, 15, 0.01f);
    level(mixed, 15, 20, 0.02f);
    EXPECT_NEAR(processorOver(mixed).adaptiveSpeechRmsThreshold(), 0.3f * 0.02f, 1e-7);
}

TEST(SeamGapRepair, SecondsOfSpeechLikeAudio) {
    std::vector<float> samples(20 * 1280, 0.0f);
    level(samples, 2, 8, 0.05f);
    const auto processor = processorOver(samples);
    EXPECT_NEAR(processor.speechLikeSeconds(0, 20 * 1280, 0.01f), 0.48, 1e-12);
    level(samples, 8, 9, 0.05f);
    EXPECT_NEAR(processorOver(samples).speechLikeSeconds(0, 20 * 1280, 0.01f), 0.56, 1e-12);
    EXPECT_EQ(processor.speechLikeSeconds(2 * 1280, 3 * 1280 - 1, 0.01f), 0.0); // a partial window
}

// A scripted v2 set whose joint reads the absolute frame from the audio (the first 16 samples of every frame
// add up to frame / 1000) and decides the tokens of a table, with a tone under every frame for speech.
class RepairTest : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    std::map<std::int64_t, std::int64_t> table; // absolute frame -> token
    std::atomic<int> windows{0};
    testing_support::ScriptedParakeet set{
        temp.path(),
        [this](const ScriptedJointInput& input) {
            if (input.frame == 0)
                ++windows;
            const auto frame = std::llround(input.level * 1000);
            const auto found = table.find(frame);
            return ScriptedJointDecision{found == table.end() ? 1024 : found->second, 0.9f, 1};
        },
        {.version = AsrModelVersion::v2}};
    AsrManager manager{ASRConfig::defaults(), set.models()};
    TokenVocabulary vocabulary = testing_support::ScriptedParakeet::defaultVocabulary(AsrModelVersion::v2);

    static std::vector<float> audio(std::int64_t frames, std::int64_t quietFrom = -1,
                                    std::int64_t quietTo = -1) {
        std::vector<float> samples(static_cast<std::size_t>(frames * 1280));
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            const bool quiet = frame >= quietFrom && frame < quietTo;
            for (std::int64_t i = 0; i < 1280; ++i) {
                float value = 0;
                if (i < 16)
                    value = static_cast<float>(frame) / 16000.0f;
                else if (!quiet)
                    value = 0.05f * static_cast<float>(std::sin(2 * std::numbers::pi * 220 *
                                                                static_cast<double>(i) / 16000));
                samples[static_cast<std::size_t>(frame * 1280 + i)] = value;
            }
        }
        return samples;
    }

    std::vector<TokenTuple> repair(const std::vector<float>& samples, const std::vector<TokenTuple>& tokens,
                                   double minGapSeconds = 1.5) {
        const auto processor = processorOver(samples);
        return processor.repairSeamGaps(tokens, manager, 2, 240000, minGapSeconds, 0.01f,
                                        ChunkProcessor::spliceSafeTokenIds(vocabulary), vocabulary,
                                        std::nullopt);
    }
    static std::vector<std::int64_t> frames(const std::vector<TokenTuple>& tokens) {
        std::vector<std::int64_t> result;
        for (const auto& token : tokens)
            result.push_back(token.timestamp);
        return result;
    }
};

TEST_F(RepairTest, AHoleOfSpeechIsFilledFromAFreshWindow) {
    table = {{100, 1}, {110, 2}, {112, 3}, {130, 4}};
    const testing_support::LogRecorder log;
    const auto repaired = repair(audio(300), {{1, 100, 0.9f, 1}, {4, 130, 0.9f, 1}});
    EXPECT_EQ(frames(repaired), (std::vector<std::int64_t>{100, 110, 112, 130}));
    EXPECT_TRUE(
        log.contains("ChunkProcessor", "Seam-gap repair: recovered 2 tokens in 8.08s\u201310.40s gap"));
}

TEST_F(RepairTest, GapsTooShortOrTooQuietAreLeftAlone) {
    table = {{105, 2}};
    // Eighteen frames apart with a duration of 1: a gap of 17 frames.
    EXPECT_EQ(frames(repair(audio(300), {{1, 100, 0.9f, 1}, {4, 118, 0.9f, 1}})),
              (std::vector<std::int64_t>{100, 118}));
    EXPECT_EQ(windows, 0);
    // Twenty frames apart: a gap of 19 frames.
    EXPECT_EQ(frames(repair(audio(300), {{1, 100, 0.9f, 1}, {4, 120, 0.9f, 1}})),
              (std::vector<std::int64_t>{100, 105, 120}));
    windows = 0;
    // Only six frames of speech in the gap (0.48 s).
    EXPECT_EQ(frames(repair(audio(300, 107, 200), {{1, 100, 0.9f, 1}, {4, 120, 0.9f, 1}})),
              (std::vector<std::int64_t>{100, 120}));
    EXPECT_EQ(windows, 0);
    // Seven frames (0.56 s).
    EXPECT_EQ(frames(repair(audio(300, 108, 200), {{1, 100, 0.9f, 1}, {4, 120, 0.9f, 1}})),
              (std::vector<std::int64_t>{100, 105, 120}));
}

TEST_F(RepairTest, ASmallestGapBeyondAnyFrameCountRepairsNothing) {
    table = {{100, 1}, {110, 2}, {112, 3}, {130, 4}};
    for (const double minGap : {1e30, kInfinity, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(minGap);
        EXPECT_EQ(frames(repair(audio(300), {{1, 100, 0.9f, 1}, {4, 130, 0.9f, 1}}, minGap)),
                  (std::vector<std::int64_t>{100, 130}));
        EXPECT_EQ(windows, 0);
    }
    // Below two frames the floor of two frames holds.
    EXPECT_EQ(frames(repair(audio(300), {{1, 100, 0.9f, 1}, {4, 130, 0.9f, 1}}, -kInfinity)),
              (std::vector<std::int64_t>{100, 110, 112, 130}));
}

TEST_F(RepairTest, OnlyTokensInsideTheGapAreKept) {
    // The gap runs from frame 101 to 130: a token at 101 (its start) and at 129 (the end's frame - 1) are not
    // inside; 128 is.
    table = {{100, 1}, {101, 5}, {128, 6}, {129, 7}, {130, 4}};
    EXPECT_EQ(frames(repair(audio(300), {{1, 100, 0.9f, 1}, {4, 130, 0.9f, 1}})),
              (std::vector<std::int64_t>{100, 128, 130}));
}

TEST_F(RepairTest, RepeatsOfTheAnchorsAreDropped) {
    // The word before the gap decoded again four frames later is a repeat; eight frames later it is kept.
    table = {{100, 1}, {104, 1}, {110, 2}, {130, 4}};
    EXPECT_EQ(frames(repair(audio(300), {{1, 100, 0.9f, 1}, {4, 130, 0.9f, 1}})),
              (std::vector<std::int64_t>{100, 110, 130}));
    table = {{100, 1}, {108, 1}, {130, 4}};
    EXPECT_EQ(frames(repair(audio(300), {{1, 100, 0.9f, 1}, {4, 130, 0.9f, 1}})),
              (std::vector<std::int64_t>{100, 108, 130}));
    // The word after the gap decoded early (within six frames of it) is a repeat.
    table = {{100, 1}, {110, 2}, {125, 4}, {130, 4}};
    EXPECT_EQ(frames(repair(audio(300), {{1, 100, 0.9f, 1}, {4, 130, 0.9f, 1}})),
              (std::vector<std::int64_t>{100, 110, 130}));
}

TEST_F(RepairTest, LeadingContinuationPiecesAreDropped) {
    vocabulary[2] = "ing";
    table = {{100, 1}, {110, 2}, {112, 3}, {130, 4}};
    EXPECT_EQ(frames(repair(audio(300), {{1, 100, 0.9f, 1}, {4, 130, 0.9f, 1}})),
              (std::vector<std::int64_t>{100, 112, 130}));
}

TEST_F(RepairTest, AShortRecordingIsDecodedWhole) {
    table = {{10, 1}, {20, 2}, {40, 4}};
    EXPECT_EQ(frames(repair(audio(60), {{1, 10, 0.9f, 1}, {4, 40, 0.9f, 1}})),
              (std::vector<std::int64_t>{10, 20, 40}));
}

TEST(SeamGapRepair, RestoresWordsLostAtSeamsOfTheTinyModels) {
    // At most 60 tokens a chunk: a chunk of a continuous speech with a word every two frames stops 120 frames
    // in, leaving a hole of some 40 frames before the next chunk (every 161 frames) at each seam.
    const auto& models = testing_support::tinyParakeet("v2", AsrModelVersion::v2);
    const char* const words[] = {"\u2581cat",  "\u2581sat",   "\u2581dog",   "\u2581ran", "\u2581world",
                                 "\u2581good", "\u2581river", "\u2581stone", "\u2581blue"};
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 210; ++i)
        ids.push_back(testing_support::pieceId(models.vocabulary, words[i % std::size(words)]));
    testing_support::TdtScript script(40 * 16000);
    script.sentence(5, ids);
    auto fields = ASRConfig::defaults().fields();
    fields.tdtConfig.maxTokensPerChunk = 60;

    const auto decode = [&](bool repair, double minGapSeconds = 1.5) {
        auto withRepair = fields;
        withRepair.seamGapRepair = repair;
        withRepair.seamGapRepairMinGapSeconds = minGapSeconds;
        AsrManager manager(ASRConfig(withRepair), models);
        auto state = TdtDecoderState::make(2);
        std::vector<std::int64_t> frames;
        const auto result = manager.transcribe(std::span<const float>(script.samples()), state);
        for (const auto& timing : *result.tokenTimings)
            frames.push_back(std::llround(timing.startTime / 0.08) + 1);
        return frames;
    };
    const auto unrepaired = decode(false);
    EXPECT_LT(unrepaired.size(), script.expectedFrames.size() - 30);
    EXPECT_EQ(decode(true), script.expectedFrames);
    // A smallest gap too long for any recording leaves every seam as it was.
    for (const double minGap : {1e30, kInfinity})
        EXPECT_EQ(decode(true, minGap), unrepaired) << minGap;
}

} // namespace
} // namespace corvenna
