#include "engine/asr/batch/tdt_decoder_v3.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/scripted_parakeet.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <map>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using testing_support::ScriptedJointDecision;
using testing_support::ScriptedJointInput;
using testing_support::ScriptedParakeet;

constexpr std::int64_t kBlank = 8192;

// Encoder frames whose first value is their index, as the scripted joint reads them.
MultiArrayPtr framesOf(std::int64_t count, std::int64_t hidden = 1024) {
    auto array = MultiArray::make({1, hidden, count}, ElementType::Float32);
    for (std::int64_t k = 0; k < count; ++k)
        array->setValueAt({0, 0, k}, static_cast<double>(k));
    return array;
}

// Decisions by frame; every other frame is a blank that advances one frame. "echo" frames decide the last
// token the prediction network consumed.
class DecoderTest : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    std::map<std::int64_t, ScriptedJointDecision> script;
    std::set<std::int64_t> echoes;
    std::vector<std::int64_t> jointFrames; // every frame the joint model saw, in order
    // Consulted before the script.
    std::function<std::optional<ScriptedJointDecision>(const ScriptedJointInput&)> rule;
    ScriptedParakeet set{
        temp.path(),
        [this](const ScriptedJointInput& input) {
            jointFrames.push_back(input.frame);
            if (rule) {
                if (auto decided = rule(input))
                    return *decided;
            }
            if (echoes.contains(input.frame))
                return ScriptedJointDecision{input.lastTarget, 0.8f, 1, {}, {}};
            const auto found = script.find(input.frame);
            return found == script.end() ? ScriptedJointDecision{kBlank, 0.9f, 1, {}, {}} : found->second;
        },
        {.recordInputs = true}};
    AsrModels models = set.models();
    ASRConfig config;

    TdtDecodeInput input(std::int64_t frames, std::int64_t valid) {
        TdtDecodeInput decode;
        decode.encoderOutput = framesOf(frames);
        decode.encoderSequenceLength = valid;
        decode.actualAudioFrames = valid;
        decode.decoderModel = models.decoder.get();
        decode.jointModel = models.joint.get();
        decode.vocabulary = &models.vocabulary;
        return decode;
    }
    TdtHypothesis decode(const TdtDecodeInput& decodeInput, TdtDecoderState& state) {
        return TdtDecoderV3(config).decodeWithTimings(decodeInput, state);
    }
    std::vector<std::int64_t> fedTargets() {
        std::vector<std::int64_t> targets;
        for (const auto& call : set.decoderCalls().calls())
            targets.push_back(
                call.inputs.empty()
                    ? -1
                    : static_cast<std::int64_t>(call.inputs.at("targets").multiArrayValue()->value(0)));
        return targets;
    }
    std::size_t networkRuns() { return set.decoderCalls().calls().size(); }
};

TEST_F(DecoderTest, FewerThanTwoFramesDecodeNothingAndTouchNothing) {
    auto state = TdtDecoderState::make(2);
    state.timeJump = 4;
    const auto hypothesis = decode(input(188, 1), state);
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_FALSE(hypothesis.lastToken);
    EXPECT_EQ(state.timeJump, 4);
    EXPECT_EQ(networkRuns(), 0u);
    EXPECT_TRUE(jointFrames.empty());
}

TEST_F(DecoderTest, EmitsTokensWithFramesDurationsAndConfidences) {
    script[2] = {5, 0.5f, 2};
    script[4] = {6, 1.5f, 1}; // a probability above 1 is limited to 1
    script[7] = {7, NAN, 3};
    auto state = TdtDecoderState::make(2);
    auto decodeInput = input(188, 20);
    decodeInput.globalFrameOffset = 500;
    const auto hypothesis = decode(decodeInput, state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5, 6, 7}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{502, 504, 507}));
    EXPECT_EQ(hypothesis.tokenDurations, (std::vector<std::int64_t>{2, 1, 3}));
    EXPECT_EQ(hypothesis.tokenConfidences, (std::vector<float>{0.5f, 1.0f, 0.0f}));
    EXPECT_FLOAT_EQ(hypothesis.score, 1.5f);
    EXPECT_EQ(hypothesis.lastToken, 7);
    EXPECT_EQ(state.lastToken, 7);
    EXPECT_EQ(state.timeJump, 0); // stopped exactly at the end of the 20 frames
    // Frames 3, 5 and 6 were jumped over; nothing beyond the 20 valid frames was read.
    EXPECT_EQ(std::count(jointFrames.begin(), jointFrames.end(), 3), 0);
    EXPECT_EQ(*std::max_element(jointFrames.begin(), jointFrames.end()), 19);
    EXPECT_EQ(fedTargets(), (std::vector<std::int64_t>{kBlank, 5, 6, 7})); // primed once, then each token
}

TEST_F(DecoderTest, OnlyTheActualFramesAreDecoded) {
    auto state = TdtDecoderState::make(2);
    auto decodeInput = input(188, 188);
    decodeInput.actualAudioFrames = 10;
    decode(decodeInput, state);
    EXPECT_EQ(*std::max_element(jointFrames.begin(), jointFrames.end()), 9);
}

TEST_F(DecoderTest, StartFrameFromTimeJumpAdjustmentAndOverride) {
    struct Case {
        std::optional<std::int64_t> timeJump;
        std::int64_t adjustment;
        std::optional<std::int64_t> override;
        std::int64_t start;
    };
    const Case cases[] = {{3, -5, std::nullopt, 0},
                          {3, 2, std::nullopt, 5},
                          {0, 0, std::nullopt, 25},
                          {7, 0, 0, 0},
                          {std::nullopt, 4, std::nullopt, 4}};
    for (const auto& c : cases) {
        jointFrames.clear();
        auto state = TdtDecoderState::make(2);
        state.timeJump = c.timeJump;
        auto decodeInput = input(188, 60);
        decodeInput.contextFrameAdjustment = c.adjustment;
        decodeInput.initialTimeIndexOverride = c.override;
        decode(decodeInput, state);
        ASSERT_FALSE(jointFrames.empty());
        EXPECT_EQ(jointFrames.front(), c.start);
    }
}

TEST_F(DecoderTest, PrimingHappensOnlyForAFreshState) {
    auto fresh = TdtDecoderState::make(2);
    decode(input(188, 4), fresh);
    EXPECT_EQ(fedTargets(), (std::vector<std::int64_t>{kBlank}));
    EXPECT_TRUE(fresh.predictorOutput); // the projection of the blank the network consumed

    auto withToken = TdtDecoderState::make(2);
    withToken.lastToken = 9;
    set.decoderCalls().clearRecords();
    decode(input(188, 4), withToken);
    EXPECT_EQ(fedTargets(), (std::vector<std::int64_t>{9})); // no priming: the last token is fed once

    auto withProjection = TdtDecoderState::make(2);
    withProjection.predictorOutput = MultiArray::make({1, 640, 1}, ElementType::Float32);
    set.decoderCalls().clearRecords();
    decode(input(188, 4), withProjection);
    EXPECT_TRUE(fedTargets().empty());
}

TEST_F(DecoderTest, ZeroDurations) {
    script[1] = {kBlank, 0.9f, 0}; // a blank of duration 0 advances one frame
    script[3] = {4, 0.9f, 0};      // a token of duration 0 stays once, then advances
    auto state = TdtDecoderState::make(2);
    const auto hypothesis = decode(input(188, 10), state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{4, 4}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{3, 3}));
    EXPECT_EQ(hypothesis.tokenDurations, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(std::count(jointFrames.begin(), jointFrames.end(), 2), 1);
}

TEST_F(DecoderTest, OneSymbolPerStepMovesTimeOnBeyondTheDuration) {
    auto fields = ASRConfig::defaults().fields();
    fields.tdtConfig.maxSymbolsPerStep = 1;
    config = ASRConfig(fields);
    script[2] = {4, 0.9f, 1};
    script[3] = {5, 0.9f, 1}; // skipped: the emission at 2 moves on to 2 + 1 + 1
    script[4] = {6, 0.9f, 2};
    script[6] = {7, 0.9f, 1}; // skipped: the emission at 4 moves on to 4 + 2 + 1
    auto state = TdtDecoderState::make(2);
    const auto hypothesis = decode(input(188, 10), state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{4, 6}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{2, 4}));
}

TEST_F(DecoderTest, ATokenWhoseJumpLeavesTheWindowIsDropped) {
    script[8] = {4, 0.9f, 3};
    script[3] = {5, 0.9f, 1};
    auto state = TdtDecoderState::make(2);
    const auto hypothesis = decode(input(188, 10), state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5}));
    EXPECT_EQ(state.lastToken, 5);
    EXPECT_EQ(state.timeJump, 1); // 8 + 3 - 10
}

TEST_F(DecoderTest, TheTokenBeyondTheLimitIsNeitherEmittedNorFed) {
    auto fields = ASRConfig::defaults().fields();
    fields.tdtConfig.maxTokensPerChunk = 3;
    config = ASRConfig(fields);
    for (std::int64_t frame = 0; frame < 10; ++frame)
        script[frame] = {frame, 0.9f, 1};
    auto state = TdtDecoderState::make(2);
    const auto hypothesis = decode(input(188, 10), state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(fedTargets(), (std::vector<std::int64_t>{kBlank, 0, 1, 2}));
    EXPECT_EQ(state.timeJump, 4 - 10);
}

TEST_F(DecoderTest, TokensBeforeTheEmissionFrameAreHeldBack) {
    script[2] = {4, 0.9f, 1};
    script[6] = {5, 0.7f, 1};
    auto state = TdtDecoderState::make(2);
    auto decodeInput = input(188, 10);
    decodeInput.globalFrameOffset = 100;
    decodeInput.emitTokensAfterGlobalFrame = 104;
    const auto hypothesis = decode(decodeInput, state);
    EXPECT_EQ(hypothesis.suppressedTokens, (std::vector<std::int64_t>{4}));
    EXPECT_EQ(hypothesis.suppressedTimestamps, (std::vector<std::int64_t>{102}));
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5}));
    EXPECT_FLOAT_EQ(hypothesis.score, 0.7f);
    EXPECT_EQ(fedTargets(), (std::vector<std::int64_t>{kBlank, 4, 5}));
}

TEST_F(DecoderTest, FinalFlushTakesATokenWhoseJumpLeftTheWindow) {
    // In the main loop the token at frame 9 jumps beyond the ten frames; the flush (frames 9, 9, 8, ...)
    // takes it at the last frame. A real network would not decide it again once consumed, and this joint does
    // the same.
    rule = [](const ScriptedJointInput& input) -> std::optional<ScriptedJointDecision> {
        if (input.frame == 9)
            return ScriptedJointDecision{input.lastTarget == 4 ? kBlank : 4, 0.9f, 3, {}, {}};
        return std::nullopt;
    };
    auto state = TdtDecoderState::make(2);
    auto decodeInput = input(188, 10);
    decodeInput.isLastChunk = true;
    decodeInput.globalFrameOffset = 50;
    const auto hypothesis = decode(decodeInput, state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{4}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{59}));
    EXPECT_EQ(hypothesis.tokenDurations, (std::vector<std::int64_t>{3}));
    EXPECT_FALSE(state.timeJump);
    EXPECT_EQ(std::vector<std::int64_t>(jointFrames.begin() + 10, jointFrames.end()),
              (std::vector<std::int64_t>{9, 9, 8, 9, 9, 8}));
}

TEST_F(DecoderTest, FlushStopsAfterFiveBlanks) {
    auto state = TdtDecoderState::make(2);
    auto decodeInput = input(188, 10);
    decodeInput.isLastChunk = true;
    decode(decodeInput, state);
    // Ten frames in the main loop, then five blank flush steps.
    EXPECT_EQ(jointFrames.size(), 15u);
    EXPECT_EQ(std::vector<std::int64_t>(jointFrames.begin() + 10, jointFrames.end()),
              (std::vector<std::int64_t>{9, 9, 8, 9, 9}));
}

TEST_F(DecoderTest, APunctuationTokenClearsTheCachedProjection) {
    script[2] = {7956, 0.9f, 1};
    auto state = TdtDecoderState::make(2);
    decode(input(188, 5), state);
    EXPECT_EQ(state.lastToken, 7956);
    EXPECT_FALSE(state.predictorOutput);

    auto other = TdtDecoderState::make(2);
    const std::set<std::int64_t> punctuation{1, 2};
    auto decodeInput = input(188, 5);
    decodeInput.punctuationTokenIds = &punctuation;
    decode(decodeInput, other);
    EXPECT_TRUE(other.predictorOutput);
}

TEST_F(DecoderTest, TheNextWindowStartsFromTheProjectionOfTheLastTokenConsumed) {
    // Window one emits 5 then 6; window two begins with a frame that decides the last token consumed. A state
    // carrying the projection of an earlier token would decide that one instead.
    script[2] = {5, 0.9f, 1};
    script[4] = {6, 0.9f, 1};
    auto state = TdtDecoderState::make(2);
    decode(input(188, 8), state);
    ASSERT_EQ(state.lastToken, 6);
    ASSERT_TRUE(state.predictorOutput);
    EXPECT_NEAR(state.predictorOutput->value(639) * 8192 - 1, 6, 1e-3);

    script.clear();
    echoes = {0};
    auto second = input(188, 8);
    second.initialTimeIndexOverride = 0;
    set.decoderCalls().clearRecords();
    const auto hypothesis = decode(second, state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{6}));
    EXPECT_EQ(fedTargets(), (std::vector<std::int64_t>{6})); // only the echo's emission: 6 is not fed twice
}

TEST_F(DecoderTest, ACarriedTokenWithoutProjectionIsFedOnce) {
    // A punctuation token cleared the projection: the network consumes the token once, not at every step.
    auto state = TdtDecoderState::make(2);
    state.lastToken = 9;
    auto decodeInput = input(188, 10);
    decodeInput.isLastChunk = true;
    decode(decodeInput, state);
    EXPECT_EQ(fedTargets(), (std::vector<std::int64_t>{9}));
    EXPECT_EQ(state.hiddenState->value(0), 1); // the network ran once
}

TEST_F(DecoderTest, LanguageHintsRewriteDecisionsWithTheirTopK) {
    auto vocabulary = ScriptedParakeet::defaultVocabulary(AsrModelVersion::v3);
    vocabulary[20] = "\u2581hello";
    vocabulary[21] = "\u2581\u043f\u0440\u0438\u0432\u0435\u0442";
    vocabulary[1502] = "\u2581the";
    vocabulary[22] = "\u2581le";
    script[2] = {20, 0.9f, 1, {20, 21}, {3, 2}};
    script[4] = {1502, 0.9f, 1, {1502, 22}, {3, 2}};
    auto russian = TdtDecoderState::make(2);
    auto decodeInput = input(188, 8);
    decodeInput.vocabulary = &vocabulary;
    decodeInput.language = Language::russian;
    EXPECT_EQ(decode(decodeInput, russian).ySequence, (std::vector<std::int64_t>{21, 1502}));
    auto french = TdtDecoderState::make(2);
    decodeInput.language = Language::french;
    EXPECT_EQ(decode(decodeInput, french).ySequence, (std::vector<std::int64_t>{20, 22}));
    auto none = TdtDecoderState::make(2);
    decodeInput.language.reset();
    EXPECT_EQ(decode(decodeInput, none).ySequence, (std::vector<std::int64_t>{20, 1502}));
}

TEST_F(DecoderTest, WithoutALanguageTheTopKOutputsAreNotRead) {
    script[2] = {20, 0.9f, 1, {20, 21}, {}}; // ids without logits: a broken pair
    auto state = TdtDecoderState::make(2);
    auto decodeInput = input(188, 5);
    EXPECT_EQ(decode(decodeInput, state).ySequence, (std::vector<std::int64_t>{20}));
    decodeInput.language = Language::english;
    auto again = TdtDecoderState::make(2);
    EXPECT_EQ(testing_support::failureMessage([&] { decode(decodeInput, again); }),
              "ASR processing failed: Joint decision top-K outputs must be present as a pair (top_k_ids + "
              "top_k_logits)");
}

TEST_F(DecoderTest, DurationIndexOutsideTheBinsFails) {
    script[1] = {4, 0.9f, 9};
    auto state = TdtDecoderState::make(2);
    EXPECT_EQ(testing_support::failureMessage([&] { decode(input(188, 5), state); }),
              "ASR processing failed: Duration bin index out of range: 9");
}

TEST_F(DecoderTest, CancellationEndsTheCall) {
    std::stop_source stop;
    stop.request_stop();
    auto state = TdtDecoderState::make(2);
    EXPECT_THROW(TdtDecoderV3(config).decodeWithTimings(input(188, 5), state, stop.get_token()),
                 platform::CancellationError);
}

TEST(TdtDecoderV2, UsesBlankIdTenTwentyFour) {
    EXPECT_EQ(TdtDecoderV2(ASRConfig::defaults()).config.tdtConfig().blankId, 1024);
    auto fields = ASRConfig::defaults().fields();
    fields.tdtConfig.blankId = 1024;
    fields.tdtConfig.maxTokensPerChunk = 7;
    const TdtDecoderV2 decoder{ASRConfig(fields)};
    EXPECT_EQ(decoder.config.tdtConfig().blankId, 1024);
    EXPECT_EQ(decoder.config.tdtConfig().maxTokensPerChunk, 7);
}

} // namespace
} // namespace corvenna
