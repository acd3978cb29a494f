#include "engine/asr/multilingual/multilingual_chunk_loop.h"
#include "engine/asr/multilingual/multilingual_model_bundles.h"
#include "engine/foundation/asr_error.h"
#include "platform/task.h"
#include "testing/streaming_tone_script.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

constexpr std::int64_t chunkSamples = 112 * 160; // 14 encoder frames

std::shared_ptr<platform::neural::Model> load(const char* name) {
    return testing_support::loadTinyModel(testing_support::onnxTestModel("multilingual_decoding") / name);
}

MultilingualChunkLoop::Models allModels() {
    return {load("encoder.mlmodelc"),
            {load("decoder_joint_noencproj.mlmodelc"), load("decoder_joint_argmax.mlmodelc"),
             load("decoder_joint.mlmodelc"), load("decoder.mlmodelc"), load("joint.mlmodelc"),
             load("joint_noencproj_batched.mlmodelc")}};
}

MultilingualChunkLoopConfig tinyConfig() {
    MultilingualChunkLoopConfig config;
    config.cacheChannelShape = {1, 2, 4, 16};
    config.cacheTimeShape = {1, 2, 16, 3};
    return config;
}

std::string text(std::span<const std::int64_t> ids) {
    return testing_support::toneText(std::vector<std::int64_t>(ids.begin(), ids.end()));
}

// 2 s of noise, then 24 tokens with a silent frame between, over 8 chunks.
testing_support::StreamingToneScript script() {
    testing_support::StreamingToneScript audio(8 * 14);
    audio.sentence(
        25, {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 14, 16, 18, 20, 22, 24});
    return audio;
}

std::span<const float> chunk(const std::vector<float>& samples, std::size_t index) {
    return std::span<const float>(samples).subspan(index * chunkSamples, chunkSamples);
}

std::vector<std::int64_t> frames(const std::vector<TokenTiming>& timings) {
    std::vector<std::int64_t> result;
    for (const auto& timing : timings)
        result.push_back(std::llround(timing.startTime / 0.08));
    return result;
}

TEST(MultilingualChunkLoop, EveryPathAndPrefetchSettingDecodesTheScript) {
    const auto audio = script();
    const auto& samples = audio.samples();
    const auto models = allModels();
    struct Case {
        const char* name;
        MultilingualDecoderModels decoders;
        bool speculative;
        bool nextChunkEncode;
    };
    const auto& d = models.decoders;
    const std::vector<Case> cases{
        {"speculative, next chunk ahead", d, true, true},
        {"speculative, in line", d, true, false},
        {"B3+B1, next chunk ahead", d, false, true},
        {"B2", {nullptr, d.decoderJointArgmax, nullptr, nullptr, nullptr, nullptr}, true, true},
        {"B1", {nullptr, nullptr, d.decoderJoint, nullptr, nullptr, nullptr}, true, false},
        {"bare pair", {nullptr, nullptr, nullptr, d.decoder, d.joint, nullptr}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MultilingualChunkLoopSettings settings;
        settings.speculative = c.speculative;
        settings.nextChunkEncode = c.nextChunkEncode;
        MultilingualChunkLoop loop(tinyConfig(), {models.encoder, c.decoders}, text, settings);
        std::vector<std::string> partials;
        loop.setPartialCallback([&](const std::string& partial) { partials.push_back(partial); });
        for (std::size_t i = 0; i < 8; ++i) {
            std::optional<std::span<const float>> next;
            if (i + 1 < 8)
                next = chunk(samples, i + 1);
            loop.processChunk(chunk(samples, i), next);
        }
        EXPECT_EQ(loop.accumulatedTokenIds(), audio.expectedTokens);
        EXPECT_EQ(frames(loop.accumulatedTokenTimings()), audio.expectedFrames);
        ASSERT_FALSE(partials.empty());
        EXPECT_EQ(partials.back(), testing_support::toneText(audio.expectedTokens));
        const auto counters = loop.counters();
        EXPECT_EQ(counters.processedChunks, 8);
        EXPECT_EQ(counters.absoluteFrameBase, 8 * 14);
        EXPECT_EQ(counters.encoderCalls, 8);
        EXPECT_EQ(counters.prefetchedChunks, c.nextChunkEncode ? 7 : 0);
    }
}

TEST(MultilingualChunkLoop, TheLoudnessGateSkipsQuietChunksAfterTheHangover) {
    testing_support::StreamingToneScript audio(5 * 14, 0.0);
    audio.tone(3, 20, 8);
    audio.tone(4 * 14 + 3, 22, 8);
    struct Case {
        std::int64_t hangover;
        std::int64_t skipped;
    };
    for (const auto& c : {Case{2, 2}, Case{1, 3}}) {
        SCOPED_TRACE(c.hangover);
        MultilingualChunkLoopSettings settings;
        settings.vadRmsThreshold = 0.01f;
        settings.vadHangoverChunks = c.hangover;
        MultilingualChunkLoop loop(tinyConfig(), allModels(), text, settings);
        for (std::size_t i = 0; i < 5; ++i)
            loop.processChunk(chunk(audio.samples(), i),
                              i + 1 < 5 ? std::optional(chunk(audio.samples(), i + 1)) : std::nullopt);
        const auto counters = loop.counters();
        EXPECT_EQ(counters.chunkCount, 5);
        EXPECT_EQ(counters.vadSkipCount, c.skipped);
        EXPECT_EQ(counters.processedChunks, 5 - c.skipped);
        EXPECT_EQ(counters.absoluteFrameBase, 5 * 14);
        EXPECT_EQ(loop.accumulatedTokenIds(), (std::vector<std::int64_t>{20, 22}));
        EXPECT_EQ(frames(loop.accumulatedTokenTimings()), (std::vector<std::int64_t>{3, 4 * 14 + 3}));
    }
}

TEST(MultilingualChunkLoop, ACancelledChunkKeepsTheStateAndJoinsTheNextEncode) {
    const auto audio = script();
    const auto& samples = audio.samples();
    MultilingualChunkLoopSettings settings;
    settings.speculative = false;
    MultilingualChunkLoop loop(tinyConfig(), allModels(), text, settings);
    loop.processChunk(chunk(samples, 0), chunk(samples, 1));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(loop.processChunk(chunk(samples, 1), chunk(samples, 2), stop.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(loop.counters().absoluteFrameBase, 14);
    EXPECT_EQ(loop.counters().prefetchedChunks, 1);
    for (std::size_t i = 2; i < 8; ++i)
        loop.processChunk(chunk(samples, i));
    // The cancelled chunk's tokens are missing; the rest decode on from the state before it.
    EXPECT_EQ(loop.counters().processedChunks, 7);
    const auto ids = loop.accumulatedTokenIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), audio.expectedTokens.back());
}

TEST(MultilingualChunkLoop, ASuppressedRepeatIsRescuedAtItsTime) {
    testing_support::StreamingToneScript audio(8 * 14);
    audio.tone(30, 20, 2).tone(50, 20, 2).tone(70, 22, 2);
    for (const bool rescue : {true, false}) {
        SCOPED_TRACE(rescue);
        MultilingualChunkLoopSettings settings;
        settings.blankRescueEnabled = rescue;
        MultilingualChunkLoop loop(tinyConfig(), allModels(), text, settings);
        std::vector<std::string> partials;
        loop.setPartialCallback([&](const std::string& partial) { partials.push_back(partial); });
        for (std::size_t i = 0; i < 8; ++i)
            loop.feedChunk(chunk(audio.samples(), i),
                           i + 1 < 8 ? std::optional(chunk(audio.samples(), i + 1)) : std::nullopt);
        loop.finishSpans();
        const auto counters = loop.counters();
        if (rescue) {
            EXPECT_EQ(loop.accumulatedTokenIds(), (std::vector<std::int64_t>{20, 20, 22}));
            EXPECT_EQ(frames(loop.accumulatedTokenTimings()), (std::vector<std::int64_t>{30, 50, 70}));
            EXPECT_EQ(counters.detectedBlankSpanCount, 1);
            EXPECT_EQ(counters.blankRescueCount, 1);
            EXPECT_EQ(partials.back(), "w20 w20 w22");
        } else {
            EXPECT_EQ(loop.accumulatedTokenIds(), (std::vector<std::int64_t>{20, 22}));
            EXPECT_EQ(counters.detectedBlankSpanCount, 0);
        }
        // The second decoding leaves the stream's own state as it was.
        EXPECT_EQ(counters.processedChunks, 8);
        EXPECT_EQ(counters.chunkCount, 8);
        EXPECT_EQ(counters.absoluteFrameBase, 8 * 14);
    }
}

TEST(MultilingualChunkLoop, LanguageTagsAreTokensWithoutTimings) {
    testing_support::StreamingToneScript audio(2 * 14);
    audio.sentence(3, {20, 21, 22});
    auto config = tinyConfig();
    config.langTagTokenIds = {20};
    MultilingualChunkLoop loop(config, allModels(), text, {});
    loop.processChunk(chunk(audio.samples(), 0), chunk(audio.samples(), 1));
    loop.processChunk(chunk(audio.samples(), 1));
    EXPECT_EQ(loop.accumulatedTokenIds(), (std::vector<std::int64_t>{20, 21, 22}));
    EXPECT_EQ(frames(loop.accumulatedTokenTimings()), (std::vector<std::int64_t>{5, 7}));
}

TEST(MultilingualChunkLoop, SpeculativeDecodingCanBeSwitchedOff) {
    struct Case {
        const char* value;
        bool expected;
    };
    for (const auto& c : {Case{nullptr, true}, Case{"NO", false}, Case{"False", false}, Case{"0", false},
                          Case{"off", true}, Case{"disabled", true}, Case{"", true}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        EXPECT_EQ(MultilingualChunkLoopSettings::parseSpeculative(
                      c.value ? std::optional<std::string_view>(c.value) : std::nullopt),
                  c.expected);
    }
}

TEST(MultilingualChunkLoop, RefusesAConfigurationTheLoopCannotUse) {
    auto config = tinyConfig();
    config.totalMelFrames = 4;
    try {
        MultilingualChunkLoop loop(config, allModels(), text, {});
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "ASR processing failed: totalMelFrames must be above 0 and at least preEncodeCache");
    }
}

TEST(MultilingualChunkLoop, EnvironmentSwitchesCountByPresenceWhereTheyShould) {
    struct Case {
        const char* name;
        const char* value;
        bool freshTokenArrays;
        bool nextChunkEncode;
    };
    for (const auto& c :
         {Case{"unset", nullptr, false, true}, Case{"0", "0", true, false}, Case{"empty", "", true, false}}) {
        SCOPED_TRACE(c.name);
        testing_support::ScopedEnv prealloc("CORVENNA_DISABLE_TOKEN_PREALLOC", c.value);
        testing_support::ScopedEnv tripleStage("CORVENNA_DISABLE_TRIPLE_STAGE", c.value);
        const auto settings = MultilingualChunkLoopSettings::fromEnvironment();
        EXPECT_EQ(settings.freshTokenArrays, c.freshTokenArrays);
        EXPECT_EQ(settings.nextChunkEncode, c.nextChunkEncode);
    }
}

TEST(MultilingualChunkLoop, InLineEncoderOutputsGoIntoArraysMadeOnceExceptTheCaches) {
    const auto encoder = load("encoder.mlmodelc");
    const auto options = MultilingualModelBundles::makePredictionOptions(encoder.get());
    ASSERT_TRUE(options);
    for (const auto* name : {"encoded", "encoder_proj"})
        EXPECT_TRUE(options->outputBackings.contains(name)) << name;
    // The caches come back as the next call's inputs.
    for (const auto* name : {"cache_channel_out", "cache_time_out", "cache_len_out"})
        EXPECT_FALSE(options->outputBackings.contains(name)) << name;
    EXPECT_EQ(options->outputBackings.at("encoded")->shape(), (platform::neural::Shape{1, 16, 14}));
}

TEST(MultilingualChunkLoop, AStatefulEncoderKeepsItsCachesAndIsNeverEncodedAhead) {
    const auto audio = script();
    const auto& samples = audio.samples();
    auto models = allModels();
    models.encoder = load("stateful_encoder.mlmodelc");
    MultilingualChunkLoop loop(tinyConfig(), models, text, {});
    EXPECT_TRUE(loop.statefulEncoder());
    for (std::size_t i = 0; i < 8; ++i)
        loop.feedChunk(chunk(samples, i), i + 1 < 8 ? std::optional(chunk(samples, i + 1)) : std::nullopt);
    EXPECT_EQ(loop.accumulatedTokenIds(), audio.expectedTokens);
    EXPECT_EQ(frames(loop.accumulatedTokenTimings()), audio.expectedFrames);
    EXPECT_EQ(loop.counters().prefetchedChunks, 0);
    EXPECT_EQ(loop.counters().encoderCalls, 8);
}

TEST(MultilingualChunkLoop, AStatefulEncoderStreamIsRescuedAndDecodesOn) {
    testing_support::StreamingToneScript audio(8 * 14);
    audio.tone(30, 20, 2).tone(50, 20, 2).tone(70, 22, 2).tone(100, 24);
    auto models = allModels();
    models.encoder = load("stateful_encoder.mlmodelc");
    MultilingualChunkLoop loop(tinyConfig(), models, text, {});
    for (std::size_t i = 0; i < 8; ++i)
        loop.feedChunk(chunk(audio.samples(), i));
    loop.finishSpans();
    EXPECT_EQ(loop.accumulatedTokenIds(), (std::vector<std::int64_t>{20, 20, 22, 24}));
    EXPECT_EQ(loop.counters().blankRescueCount, 1);
}

TEST(MultilingualChunkLoop, TheNextChunkStartsFromTheSeededDecoderState) {
    testing_support::StreamingToneScript audio(14);
    audio.tone(3, 20).tone(6, 21);
    MultilingualChunkLoop loop(tinyConfig(), allModels(), text, {});
    auto seeded = loop.decoderState();
    EXPECT_EQ(seeded.token, 1024);
    seeded.token = 20; // the tiny joints give blank for the token the prediction network last saw
    loop.setDecoderState(seeded);
    loop.processChunk(chunk(audio.samples(), 0));
    EXPECT_EQ(loop.accumulatedTokenIds(), (std::vector<std::int64_t>{21}));
    EXPECT_EQ(loop.decoderState().token, 21);

    auto wrong = loop.decoderState();
    wrong.h = platform::neural::MultiArray::make({2, 1, 64}, platform::neural::ElementType::Float32);
    EXPECT_THROW(loop.setDecoderState(wrong), ASRError);
    EXPECT_EQ(loop.decoderState().token, 21);
}

TEST(MultilingualChunkLoop, AResetStartsTheStreamCountersAgainAndKeepsTheLifetimeOnes) {
    const auto audio = script();
    MultilingualChunkLoop loop(tinyConfig(), allModels(), text, {});
    loop.processChunk(chunk(audio.samples(), 2));
    loop.noteDetectedLanguage("fr");
    loop.noteDetectedLanguage("en");
    EXPECT_EQ(loop.firstDetectedLanguage(), "fr");
    loop.resetStates();
    const auto counters = loop.counters();
    EXPECT_EQ(counters.processedChunks, 0);
    EXPECT_EQ(counters.absoluteFrameBase, 0);
    EXPECT_EQ(counters.chunkCount, 1);
    EXPECT_EQ(counters.encoderCalls, 1);
    EXPECT_TRUE(loop.accumulatedTokenIds().empty());
    EXPECT_EQ(loop.firstDetectedLanguage(), std::nullopt);
    EXPECT_EQ(loop.decoderState().token, 1024);
}

} // namespace
} // namespace corvenna
