#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/chunk_processor.h"
#include "testing/failure_message.h"
#include "testing/scripted_parakeet.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::ScriptedJointDecision;
using testing_support::ScriptedJointInput;
using testing_support::ScriptedParakeet;

// A scripted v3 set that emits a token at every tenth window frame (the token is the frame) and records the
// lengths each pass declared.
class SingleChunkTest : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    ScriptedParakeet set{
        temp.path(),
        [](const ScriptedJointInput& input) {
            return ScriptedJointDecision{input.frame % 10 == 0 ? input.frame : 8192, 0.9f, 1};
        },
        {.recordInputs = true}};
    AsrManager manager{ASRConfig::defaults(), set.models()};

    ChunkProcessor processor(std::int64_t total) const {
        return ChunkProcessor::standard(std::make_shared<ArrayAudioSampleSource>(
            std::vector<float>(static_cast<std::size_t>(total), 0.0f)));
    }
    std::vector<std::int64_t> declaredLengths() {
        std::vector<std::int64_t> lengths;
        for (const auto& call : set.preprocessorCalls().calls())
            lengths.push_back(
                static_cast<std::int64_t>(call.inputs.at("audio_length").multiArrayValue()->value(0)));
        return lengths;
    }
    static std::vector<std::int64_t> frames(const std::vector<TokenTuple>& tokens) {
        std::vector<std::int64_t> result;
        for (const auto& token : tokens)
            result.push_back(token.timestamp);
        return result;
    }
};

TEST_F(SingleChunkTest, ALastChunkTakesSpareFramesOfLeftContext) {
    const auto tokens =
        processor(300000).decodeOneChunk(200000, 2, 239360, 0, 300000, manager, 2, 240000, std::nullopt);
    // Read 61760 ... 300000 (a warm-up of 108 frames), frames counted from sample 61760 (frame 48); tokens
    // before frame 156 (the chunk's start) are held back. The flush of the last chunk adds nothing here.
    EXPECT_EQ(declaredLengths(), (std::vector<std::int64_t>{238240}));
    EXPECT_EQ(frames(tokens).front(), 48 + 110);
    for (const auto frame : frames(tokens))
        EXPECT_GE(frame, 156);
}

TEST_F(SingleChunkTest, SpeechEndingEarlyLimitsTheRead) {
    const auto tokens =
        processor(300000).decodeOneChunk(200000, 2, 239360, 0, 290000, manager, 2, 240000, std::nullopt);
    EXPECT_EQ(declaredLengths(), (std::vector<std::int64_t>{239360})); // 51520 ... 290880, not the last chunk
    EXPECT_EQ(frames(tokens).front(), 40 + 120);
}

TEST_F(SingleChunkTest, TheFirstChunkNeverGetsLeftContextAndARequestedWarmupWinsWhenLarger) {
    auto tokens = processor(100000).decodeOneChunk(0, 0, 239360, 0, 100000, manager, 2, 240000, std::nullopt);
    EXPECT_EQ(declaredLengths(), (std::vector<std::int64_t>{100000}));
    EXPECT_EQ(frames(tokens).front(), 0);
    set.preprocessorCalls().clearRecords();
    tokens =
        processor(600000).decodeOneChunk(207360, 1, 239360, 8960, 600000, manager, 2, 240000, std::nullopt);
    EXPECT_EQ(declaredLengths(), (std::vector<std::int64_t>{239360})); // 198400 ... 437760
    EXPECT_EQ(frames(tokens).front(), 155 + 10);
    set.preprocessorCalls().clearRecords();
    tokens = processor(600000).decodeOneChunk(207360, 1, 239360, 0, 600000, manager, 2, 240000, std::nullopt);
    EXPECT_EQ(frames(tokens).front(), 162); // no warm-up: counted from the start, tokens from frame 0 on
}

TEST_F(SingleChunkTest, AChunkBeyondTheSpeechDecodesNothing) {
    EXPECT_TRUE(processor(600000)
                    .decodeOneChunk(500000, 3, 239360, 0, 400000, manager, 2, 240000, std::nullopt)
                    .empty());
    EXPECT_TRUE(set.preprocessorCalls().calls().empty());
}

TEST(ChunkProcessor, TokenTuplesOfAHypothesis) {
    TdtHypothesis hypothesis;
    hypothesis.ySequence = {4, 5};
    hypothesis.timestamps = {10, 12};
    hypothesis.tokenConfidences = {0.5f, 0.6f};
    hypothesis.tokenDurations = {2};
    EXPECT_EQ(ChunkProcessor::tokenTuples(hypothesis, 20),
              (std::vector<TokenTuple>{{4, 10, 0.5f, 0}, {5, 12, 0.6f, 0}}));
    EXPECT_TRUE(ChunkProcessor::tokenTuples(hypothesis, 0).empty());
    hypothesis.tokenConfidences = {0.5f};
    EXPECT_EQ(testing_support::failureMessage([&] { ChunkProcessor::tokenTuples(hypothesis, 20); }),
              "ASR processing failed: Token, timestamp, and confidence arrays are misaligned");
}

} // namespace
} // namespace corvenna
