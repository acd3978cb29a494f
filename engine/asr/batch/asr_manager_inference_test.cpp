#include "engine/asr/batch/asr_manager.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/ml_array_cache.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/scripted_parakeet.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <mutex>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::MultiArray;
using testing_support::failureMessage;
using testing_support::ScriptedJointDecision;
using testing_support::ScriptedJointInput;
using testing_support::ScriptedParakeet;

// One model pass as the joint model saw it.
struct Pass {
    std::int64_t audioLength;
    std::int64_t melLength;
    std::int64_t lastFrame = -1; // the highest frame the joint looked at
};

class InferenceTest : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    std::mutex mutex;
    std::vector<Pass> passes;
    // Decides per pass (by its index) and frame; blank unless set.
    std::function<ScriptedJointDecision(std::size_t pass, const ScriptedJointInput&)> decide;

    ScriptedJointDecision observe(const ScriptedJointInput& input) {
        std::lock_guard lock(mutex);
        if (input.frame == 0 || passes.empty()) // every pass here starts at frame 0
            passes.push_back({input.audioLength, input.melLength});
        auto& pass = passes.back();
        pass.lastFrame = std::max(pass.lastFrame, input.frame);
        if (decide)
            return decide(passes.size() - 1, input);
        return ScriptedJointDecision{8192, 0.9f, 1};
    }

    std::unique_ptr<ScriptedParakeet> set;
    std::unique_ptr<AsrManager> manager;

    void make(testing_support::ScriptedParakeetOptions options = {},
              ASRConfig config = ASRConfig::defaults()) {
        set = std::make_unique<ScriptedParakeet>(
            temp.path() / ("set" + std::to_string(counter++)),
            [this](const ScriptedJointInput& input) { return observe(input); }, options);
        manager = std::make_unique<AsrManager>(std::move(config), set->models());
    }

    AsrManager::InferenceResult run(std::span<const float> samples, AsrManager::InferenceRequest request,
                                    TdtDecoderState* carried = nullptr) {
        auto state = TdtDecoderState::make(manager->decoderLayerCount());
        return manager->executeMLInferenceWithTimings(samples, carried ? *carried : state, request);
    }

    int counter = 0;
};

// 240000 samples of which `real` are a steady level of 0.1 (speech to the recovery's level test).
std::vector<float> window(std::int64_t real, float level = 0.1f) {
    std::vector<float> samples(240000, 0.0f);
    std::fill(samples.begin(), samples.begin() + std::min<std::int64_t>(real, 240000), level);
    return samples;
}

TEST(InferenceLengthPolicy, Descriptions) {
    EXPECT_EQ(InferenceLengthPolicy::actual().description(), "actual");
    std::vector<std::string> names;
    for (const auto policy : AsrManager::emptyDecodeRecoveryPolicies())
        names.push_back(policy.description());
    EXPECT_EQ(names, (std::vector<std::string>{"encoderFull", "preprocessorFull", "trimmedTail",
                                               "encoderFull+trimmedTail", "preprocessorFull+trimmedTail"}));
}

TEST(AsrManager, FrameAlignedAudio) {
    struct Case {
        std::size_t samples;
        bool allow;
        std::size_t size;
        std::int64_t length;
    };
    const Case cases[] = {{1281, true, 2560, 2560}, {239361, true, 239361, 239361},
                          {2560, true, 2560, 2560}, {1281, false, 1281, 1281},
                          {100, true, 1280, 1280},  {238081, true, 239360, 239360}};
    for (const auto& c : cases) {
        const auto [samples, length] =
            AsrManager::frameAlignedAudio(std::vector<float>(c.samples, 0.5f), c.allow);
        EXPECT_EQ(samples.size(), c.size) << c.samples;
        EXPECT_EQ(length, c.length) << c.samples;
        EXPECT_EQ(samples[c.samples - 1], 0.5f);
    }
}

TEST(AsrManager, DeclaringTheFullMelLength) {
    const auto mel = MultiArray::make({1, 80, 1500}, ElementType::Float32);
    auto length = MultiArray::make({1}, ElementType::Int32);
    length->setValue(0, 219);
    const auto full =
        AsrManager::declaringFullMelLength(DictionaryFeatureProvider({{"mel", mel}, {"mel_length", length}}));
    EXPECT_EQ(full.multiArray("mel_length")->value(0), 1500);
    EXPECT_EQ(full.multiArray("mel"), mel);
    EXPECT_EQ(length->value(0), 219); // a new array
    const auto flat = MultiArray::make({80, 1500}, ElementType::Float32);
    EXPECT_EQ(
        AsrManager::declaringFullMelLength(DictionaryFeatureProvider({{"mel", flat}, {"mel_length", length}}))
            .multiArray("mel_length"),
        length);
}

TEST(AsrManager, RecoveryNeedsTwoSecondsOfSpeechAndCredibleRetries) {
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(window(31999), 31999));
    EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(window(32000), 32000));
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(window(32000, 0.0029f), 32000));
    EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(window(32000, 0.003f), 32000));
    EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(window(240000), 1000000)); // limited to the buffer

    TdtHypothesis hypothesis;
    hypothesis.ySequence = {1};
    hypothesis.tokenConfidences = {0.99f};
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis));
    hypothesis.ySequence = {1, 2};
    hypothesis.tokenConfidences = {0.6f, 0.8f};
    EXPECT_TRUE(AsrManager::recoveryIsCredible(hypothesis));
    hypothesis.tokenConfidences = {0.6f, 0.79f};
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis));
    hypothesis.tokenConfidences.clear();
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis));
}

TEST_F(InferenceTest, TheRealLengthLimitsTheFramesDecoded) {
    make();
    run(window(35000, 0.0f), {.originalLength = 35000});
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].audioLength, 35000);
    EXPECT_EQ(passes[0].lastFrame, 27); // ceil(35000 / 1280) = 28 frames
    passes.clear();
    run(window(35000, 0.0f), {.originalLength = 35000, .actualAudioFrames = 10});
    EXPECT_EQ(passes[0].lastFrame, 9);
}

// The samples the preprocessor was given in one of its calls.
std::vector<float> audioOf(const platform::neural::RecordedCall& call) {
    return platform::neural::floatValues(*call.inputs.at("audio_signal").multiArrayValue());
}

TEST_F(InferenceTest, AnEmptyDecodeOfSpeechIsDecodedAgainUnderEachPolicy) {
    make({.recordInputs = true});
    const testing_support::LogRecorder log;
    auto state = TdtDecoderState::make(2);
    const auto result = run(window(40000), {.originalLength = 40000}, &state);
    EXPECT_TRUE(result.hypothesis.ySequence.empty());
    ASSERT_EQ(passes.size(), 6u);
    // actual, encoderFull, preprocessorFull, trimmedTail, encoderFull+trimmedTail,
    // preprocessorFull+trimmedTail
    const std::vector<std::pair<std::int64_t, std::int64_t>> lengths{
        {40000, 250}, {40000, 1500}, {240000, 1500}, {35840, 224}, {35840, 1500}, {240000, 1500}};
    const std::vector<std::int64_t> lastFrames{31, 31, 31, 27, 27, 27};
    for (std::size_t i = 0; i < passes.size(); ++i) {
        EXPECT_EQ(std::make_pair(passes[i].audioLength, passes[i].melLength), lengths[i]) << "pass " << i;
        EXPECT_EQ(passes[i].lastFrame, lastFrames[i]) << "pass " << i;
    }
    const auto calls = set->preprocessorCalls().calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(audioOf(calls[0])[39999], 0.1f);
    const auto trimmed = audioOf(calls[3]); // the tail from 35840 samples on was zeroed, on a copy
    EXPECT_EQ(trimmed[35839], 0.1f);
    EXPECT_EQ(trimmed[35840], 0.0f);
    EXPECT_EQ(trimmed[39999], 0.0f);
    EXPECT_TRUE(log.startingWith("ASR", "Empty decode").empty());
    EXPECT_EQ(state.hiddenState->value(0), 1); // the state as the first pass left it (one priming run)
}

TEST_F(InferenceTest, TrimmingKeepsAtLeastTwoSeconds) {
    make({.recordInputs = true});
    const auto samples = window(33000);
    run(samples, {.originalLength = 33000});
    ASSERT_EQ(passes.size(), 6u);
    EXPECT_EQ(passes[3].audioLength, 32000);
    const auto trimmed = audioOf(set->preprocessorCalls().calls()[3]);
    EXPECT_EQ(trimmed[31999], 0.1f);
    EXPECT_EQ(trimmed[32000], 0.0f);
    EXPECT_EQ(samples[32000], 0.1f); // the caller's samples are not changed
}

TEST_F(InferenceTest, TheFirstCredibleRetryIsAdoptedWithItsState) {
    make();
    decide = [](std::size_t pass, const ScriptedJointInput& input) {
        if (pass == 3 && (input.frame == 4 || input.frame == 8))
            return ScriptedJointDecision{input.frame, 0.8f, 1};
        if (pass == 4 && input.frame == 2)
            return ScriptedJointDecision{99, 0.9f, 1};
        return ScriptedJointDecision{8192, 0.9f, 1};
    };
    const testing_support::LogRecorder log;
    auto state = TdtDecoderState::make(2);
    const auto result = run(window(51200), {.originalLength = 51200}, &state);
    EXPECT_EQ(passes.size(), 4u);
    EXPECT_EQ(result.hypothesis.ySequence, (std::vector<std::int64_t>{4, 8}));
    EXPECT_EQ(result.encoderSequenceLength, 37); // trimmed to 47360 samples: ceil(ceil(47360 / 160) / 8)
    EXPECT_TRUE(log.contains(
        "ASR", "Empty decode of 3.2 s of speech recovered with the trimmedTail length policy: 2 tokens"));
    EXPECT_EQ(state.lastToken, 8);
    EXPECT_EQ(state.hiddenState->value(0), 3); // priming and two tokens on the retry's own state
}

TEST_F(InferenceTest, TheLoggedDurationUsesTheGivenLength) {
    make();
    decide = [](std::size_t pass, const ScriptedJointInput& input) {
        if (pass == 1 && input.frame < 2)
            return ScriptedJointDecision{input.frame, 0.8f, 1};
        return ScriptedJointDecision{8192, 0.9f, 1};
    };
    const testing_support::LogRecorder log;
    run(window(53000), {.originalLength = 53000});
    EXPECT_TRUE(log.contains(
        "ASR", "Empty decode of 3.3 s of speech recovered with the encoderFull length policy: 2 tokens"));
}

TEST_F(InferenceTest, NoRecoveryWithoutItsConditions) {
    for (const auto version : {AsrModelVersion::v2, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa}) {
        make({.version = version, .hidden = encoderHiddenSize(version)});
        passes.clear();
        run(window(100000), {.originalLength = 100000});
        EXPECT_EQ(passes.size(), 1u) << caseName(version);
    }
    make();
    passes.clear();
    run(window(31999), {.originalLength = 31999});
    EXPECT_EQ(passes.size(), 1u);
    passes.clear();
    run(window(100000, 0.001f), {.originalLength = 100000});
    EXPECT_EQ(passes.size(), 1u);
    // Tokens held back before the emission frame make the pass not empty.
    decide = [](std::size_t, const ScriptedJointInput& input) {
        return ScriptedJointDecision{input.frame == 3 ? 7 : 8192, 0.9f, 1};
    };
    passes.clear();
    const auto result = run(window(100000), {.originalLength = 100000, .emitTokensAfterGlobalFrame = 10});
    EXPECT_EQ(passes.size(), 1u);
    EXPECT_EQ(result.hypothesis.suppressedTokens, (std::vector<std::int64_t>{7}));
}

TEST_F(InferenceTest, PreprocessorFullKeepsTheFrameLimitOfTheRealLength) {
    make();
    decide = [](std::size_t, const ScriptedJointInput&) { return ScriptedJointDecision{8192, 0.9f, 1}; };
    run(window(35000), {.originalLength = 35000});
    ASSERT_EQ(passes.size(), 6u);
    EXPECT_EQ(passes[2].audioLength, 240000);
    EXPECT_EQ(passes[2].lastFrame, 27);
}

TEST_F(InferenceTest, EncoderInputsComeFromThePreprocessorOutputOrItsInput) {
    make({.encoderTakesAudioLength = true});
    run(window(35000, 0.0f), {.originalLength = 35000});
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].melLength, 219); // from "audio_length", which only the preprocessor's input has
    const auto calls = set->encoderCalls().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].inputNames, (std::set<std::string>{"audio_length", "mel"}));

    make({.encoderNeedsUnknownInput = true});
    EXPECT_EQ(
        failureMessage([&] { run(window(35000, 0.0f), {.originalLength = 35000}); }),
        "ASR processing failed: Missing required encoder input: speaker. Available inputs: mel, mel_length, "
        "fallback inputs: audio_length, audio_signal");
}

TEST_F(InferenceTest, TheAudioBufferGoesBackToThePoolAfterAFailure) {
    make({.encoderNeedsUnknownInput = true});
    // A window of a shape the managers' background pre-allocation leaves alone.
    sharedMLArrayCache().clear();
    const std::vector<float> samples(200000, 0.0f);
    EXPECT_THROW(run(samples, {.originalLength = 35000}), ASRError);
    EXPECT_EQ(sharedMLArrayCache().idleCount({1, 200000}, ElementType::Float32), 1u);
}

TEST_F(InferenceTest, TheModelVersionsBlankIdIsUsed) {
    auto fields = ASRConfig::defaults().fields();
    fields.tdtConfig.blankId = 1024;
    make({}, ASRConfig(fields));
    decide = [](std::size_t, const ScriptedJointInput& input) {
        return ScriptedJointDecision{input.frame == 3 ? 1024 : 8192, 0.9f, 1};
    };
    const auto result = run(window(35000, 0.0f), {.originalLength = 35000});
    EXPECT_EQ(result.hypothesis.ySequence, (std::vector<std::int64_t>{1024})); // a token, not the blank
}

TEST_F(InferenceTest, LanguageHintsAreDroppedWithANoteForTheOtherVersions) {
    const testing_support::LogRecorder log;
    make({.version = AsrModelVersion::tdtJa});
    run(window(35000, 0.0f), {.originalLength = 35000, .language = Language::english});
    EXPECT_TRUE(log.contains("ASR",
                             "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                             "Latin/Cyrillic only; Japanese output is always kept."));
    make({.version = AsrModelVersion::v2});
    run(window(35000, 0.0f), {.originalLength = 35000, .language = Language::english});
    EXPECT_TRUE(log.contains(
        "ASR",
        "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2."));
}

TEST_F(InferenceTest, WithoutModelsOrWhenCancelled) {
    AsrManager empty;
    auto state = TdtDecoderState::make(2);
    EXPECT_EQ(failureMessage([&] { empty.executeMLInferenceWithTimings(window(5000), state); }),
              "AsrManager not initialized. Call initialize() first.");
    make();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(manager->executeMLInferenceWithTimings(window(5000), state, {}, stop.get_token()),
                 platform::CancellationError);
    EXPECT_TRUE(set->preprocessorCalls().calls().empty());
}

} // namespace
} // namespace corvenna
