#include "engine/synthesis/kokoro/kokoro_ane_synthesizer.h"
#include "platform/task.h"
#include "testing/tiny_kokoro_models.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

namespace tiny = testing_support::kokoro;
using S = KokoroAneStage;

class KokoroAneSynthesizerTest : public ::testing::Test {
protected:
    static tiny::FolderStageModels& models() {
        static tiny::FolderStageModels loaded(tiny::modelSet("legacy"));
        return loaded;
    }

    static std::vector<std::int32_t> ids(std::size_t phonemes) {
        std::vector<std::int32_t> tokens{0};
        for (std::size_t i = 0; i < phonemes; ++i)
            tokens.push_back(static_cast<std::int32_t>(1 + (i * 7) % 31));
        tokens.push_back(0);
        return tokens;
    }

    static KokoroAneSynthesisResult run(const std::vector<std::int32_t>& tokens, std::int64_t row,
                                        float speed = 1, const KokoroAneStageModels* store = nullptr,
                                        std::stop_token stop = {}) {
        const auto pack = tiny::voicePack();
        const auto [styleS, styleTimbre] = pack.slice(row);
        return KokoroAneSynthesizer::synthesize(tokens, styleS, styleTimbre, speed, store ? *store : models(),
                                                stop);
    }

    template <class Body> static KokoroAneError thrown(Body body) {
        try {
            body();
        } catch (const KokoroAneError& error) {
            return error;
        }
        ADD_FAILURE() << "no KokoroAneError";
        return KokoroAneError::downloadFailed("none");
    }
};

void expectAudio(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    float worst = 0;
    for (std::size_t i = 0; i < actual.size(); ++i)
        worst = std::max(worst, std::abs(actual[i] - expected[i]));
    EXPECT_LE(worst, 2e-7F);
}

TEST_F(KokoroAneSynthesizerTest, AudioIsTheRenderingOfTheRule) {
    for (const std::size_t phonemes : {4U, 62U, 510U}) {
        SCOPED_TRACE(phonemes);
        const auto tokens = ids(phonemes);
        const auto result = run(tokens, static_cast<std::int64_t>(phonemes));
        const auto frames = tiny::durations(tokens);
        expectAudio(result.samples,
                    tiny::rendering(tokens, frames, tiny::amplitude(static_cast<std::int64_t>(phonemes))));
        EXPECT_EQ(result.predictedDurations, frames);
        EXPECT_EQ(result.inputIds, tokens);
        EXPECT_EQ(result.encoderTokens, static_cast<std::int64_t>(tokens.size()));
        EXPECT_EQ(result.acousticFrames * 600, static_cast<std::int64_t>(result.samples.size()));
        EXPECT_EQ(result.sampleRate, 24000);
        EXPECT_FALSE(result.usedFastVocoder);
        EXPECT_FALSE(result.normalizedText.has_value());
        EXPECT_EQ(result.phonemes, "");
        EXPECT_GT(result.timings.albert, 0);
        EXPECT_GT(result.timings.tail, 0);
        EXPECT_EQ(result.timings.nativeSource, 0);
        EXPECT_EQ(result.timings.decoder, 0);
        EXPECT_EQ(result.timings.generator, 0);
    }
}

TEST_F(KokoroAneSynthesizerTest, SpeedDividesTheDurations) {
    const auto tokens = ids(9);
    const auto result = run(tokens, 9, 2.0F);
    const auto frames = tiny::durations(tokens, 1.0F, 2.0F);
    EXPECT_EQ(result.predictedDurations, frames);
    expectAudio(result.samples, tiny::rendering(tokens, frames, tiny::amplitude(9)));
}

TEST_F(KokoroAneSynthesizerTest, DurationsRoundHalfAwayFromZeroWithinOneToTwoThousand) {
    const std::vector<float> durations{0.4F, 2.5F, -3.0F, 5000.0F, 1.49F, 2000.0F};
    EXPECT_EQ(KokoroAneSynthesizer::predictedDurations(durations),
              (std::vector<std::int32_t>{1, 3, 1, 2000, 1, 2000}));
    for (const float bad :
         {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        const std::vector<float> withBad{1.0F, bad};
        const auto error = thrown([&] { KokoroAneSynthesizer::predictedDurations(withBad); });
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::nonFiniteModelOutput);
        EXPECT_EQ(error.values().text, "postAlbert");
        EXPECT_EQ(error.values().output, "duration");
    }
}

TEST_F(KokoroAneSynthesizerTest, StyleHalvesMustHoldOneHundredTwentyEightValues) {
    const std::vector<float> short127(127), full(128), short3(3);
    const auto tokens = ids(3);
    auto error = thrown([&] { KokoroAneSynthesizer::synthesize(tokens, short127, short3, 1, models()); });
    EXPECT_EQ(std::string(error.what()),
              "KokoroAne voice pack is invalid: style_s must be length 128, got 127");
    error = thrown([&] { KokoroAneSynthesizer::synthesize(tokens, full, short3, 1, models()); });
    EXPECT_EQ(std::string(error.what()),
              "KokoroAne voice pack is invalid: style_timbre must be length 128, got 3");
}

TEST_F(KokoroAneSynthesizerTest, AMissingNoiseModelFailsAfterTheFirstFourStages) {
    tiny::FolderStageModels store(tiny::modelSet("legacy"));
    store.remove(S::noise);
    const auto error = thrown([&] { run(ids(5), 5, 1, &store); });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::modelNotLoaded);
    EXPECT_EQ(std::string(error.what()),
              "KokoroAne model 'KokoroNoise_v2.mlmodelc' not loaded. Call initialize() first.");
    for (const auto stage : {S::albert, S::postAlbert, S::alignment, S::prosody})
        EXPECT_EQ(store.used(stage), 1);
    EXPECT_EQ(store.used(S::vocoder), 0);
}

TEST_F(KokoroAneSynthesizerTest, NonFiniteDurationsAndAudioAreRefused) {
    tiny::FolderStageModels nanDurations(tiny::modelSet("legacy"));
    nanDurations.replace(S::postAlbert, tiny::modelSet("v3-variants") / "post_albert_nan.mlmodelc");
    auto error = thrown([&] { run(ids(5), 5, 1, &nanDurations); });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::nonFiniteModelOutput);
    EXPECT_EQ(nanDurations.used(S::alignment), 0);

    tiny::FolderStageModels nanAudio(tiny::modelSet("legacy"));
    nanAudio.replace(S::tail, tiny::modelSet("v3-variants") / "tail_nan.mlmodelc");
    error = thrown([&] { run(ids(5), 5, 1, &nanAudio); });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::nonFiniteModelOutput);
    EXPECT_EQ(
        std::string(error.what()),
        "KokoroAne stage 'tail' returned non-finite values in 'audio'. The CoreML runtime mis-executed the "
        "model on this OS (seen on iOS 27 betas).");
}

TEST_F(KokoroAneSynthesizerTest, MoreThanTwoThousandFramesAreRefused) {
    const auto tokens = ids(510);
    std::int64_t total = 0;
    for (const auto frames : tiny::durations(tokens, 1.0F, 0.5F))
        total += frames;
    ASSERT_GT(total, 2000);
    const auto error = thrown([&] { run(tokens, 510, 0.5F); });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::acousticFramesExceedCap);
    EXPECT_EQ(error.values().count, total);
    EXPECT_EQ(error.values().cap, 2000);
}

TEST_F(KokoroAneSynthesizerTest, AStageThatFailsIsNamed) {
    tiny::FolderStageModels store(tiny::modelSet("legacy"));
    // The prosody model in the place of the alignment stage lacks the inputs it is given.
    store.replace(S::alignment, tiny::modelSet("legacy") / "KokoroProsody_v2.mlmodelc");
    const auto error = thrown([&] { run(ids(5), 5, 1, &store); });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::predictionFailed);
    EXPECT_EQ(error.values().text, "alignment");
}

TEST_F(KokoroAneSynthesizerTest, AStopRequestEndsTheChain) {
    std::stop_source stop;
    stop.request_stop();
    tiny::FolderStageModels store(tiny::modelSet("legacy"));
    EXPECT_THROW(run(ids(5), 5, 1, &store, stop.get_token()), platform::CancellationError);
    EXPECT_EQ(store.used(S::albert), 0);
}

} // namespace
} // namespace corvenna
