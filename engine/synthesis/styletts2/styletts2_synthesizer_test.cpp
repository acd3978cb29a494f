#include "engine/foundation/gaussian_noise.h"
#include "engine/synthesis/styletts2/styletts2_error.h"
#include "engine/synthesis/styletts2/styletts2_synthesizer.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using testing_support::failureMessage;
using Ids = std::vector<std::int32_t>;

// The tiny StyleTTS2 set (every token lasts 1 + id mod 3 frames; each frame of audio is 300 samples of the
// shifted token id + ref128[0] + s128[0]) in a fresh folder, with variant stages put over it.
class StyleTTS2SynthesizerTest : public ::testing::Test {
protected:
    StyleTTS2SynthesizerTest() {
        fs::copy(testing_support::onnxTestModel("styletts2"), temp / "styletts2",
                 fs::copy_options::recursive);
    }

    void useVariant(const std::string& variant) {
        for (const auto& entry :
             fs::directory_iterator(testing_support::onnxTestModel("styletts2-variants/" + variant))) {
            fs::remove_all(temp / "styletts2" / entry.path().filename());
            fs::copy(entry.path(), temp / "styletts2" / entry.path().filename(), fs::copy_options::recursive);
        }
    }

    StyleTTS2Synthesizer synthesizer() {
        store = std::make_shared<StyleTTS2ModelStore>(temp.path(), platform::neural::ComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return StyleTTS2Synthesizer(store);
    }

    testing_support::TempDir temp;
    std::shared_ptr<StyleTTS2ModelStore> store;
};

std::vector<float> melOf(float value, int frames) {
    return std::vector<float>(static_cast<std::size_t>(80 * frames), value);
}

Ids idsUpTo(int count) {
    Ids ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(static_cast<std::int32_t>(1 + i % 170));
    return ids;
}

// The audio the tiny set makes: token k over its 1 + k mod 3 frames, shifted by one frame, plus the offset.
std::vector<float> expectedAudio(const Ids& ids, float offset) {
    std::vector<float> frames;
    for (std::int32_t id : ids)
        for (int f = 0; f < 1 + id % 3; ++f)
            frames.push_back(static_cast<float>(id));
    std::vector<float> audio;
    for (std::size_t t = 0; t < frames.size(); ++t)
        audio.insert(audio.end(), 300, frames[t == 0 ? 0 : t - 1] + offset);
    audio.resize(audio.size() - 50);
    return audio;
}

struct Noise {
    float first;    // noise_init[0]
    float prosodic; // noises_aux block 3, value 128
};

Noise noiseOf(std::uint64_t seed) {
    GaussianNoise noise(seed);
    const std::vector<float> draws = noise.take(1280);
    return {draws[0], draws[256 + 3 * 256 + 128]};
}

void expectAudio(const std::vector<float>& audio, const std::vector<float>& expected) {
    ASSERT_EQ(audio.size(), expected.size());
    for (std::size_t i = 0; i < audio.size(); ++i)
        ASSERT_NEAR(audio[i], expected[i], 1e-4f) << "sample " << i;
}

TEST_F(StyleTTS2SynthesizerTest, AlphaAndBetaOneKeepThePredictedStyle) {
    testing_support::LogRecorder log;
    auto chain = synthesizer();
    const Ids ids{0, 5, 17, 43, 2, 9, 60, 61, 62, 3, 4, 16};
    const std::vector<float> audio = chain.synthesize(ids, melOf(-2.0f, 30), 30, 1.0f, 1.0f, 42);
    const Noise noise = noiseOf(42);
    expectAudio(audio, expectedAudio(ids, noise.first + noise.prosodic));
    int frames = 0;
    for (std::int32_t id : ids)
        frames += 1 + id % 3;
    EXPECT_TRUE(log.contains("StyleTTS2Synthesizer",
                             "StyleTTS2 alignment: 12 tokens → " + std::to_string(frames) + " frames"));
}

TEST_F(StyleTTS2SynthesizerTest, AlphaAndBetaZeroTakeTheReferenceStyle) {
    auto chain = synthesizer();
    const Ids ids{0, 20, 30, 40};
    std::vector<float> mel(80 * 7);
    for (std::size_t i = 0; i < mel.size(); ++i)
        mel[i] = static_cast<float>(i % 5); // mean 2
    expectAudio(chain.synthesize(ids, mel, 7, 0.0f, 0.0f, 42), expectedAudio(ids, 4.0f));
    const Noise noise = noiseOf(9);
    expectAudio(chain.synthesize(ids, mel, 7, 1.0f, 0.0f, 9), expectedAudio(ids, noise.first + 2.0f));
    expectAudio(chain.synthesize(ids, mel, 7, 0.0f, 1.0f, 9), expectedAudio(ids, 2.0f + noise.prosodic));
    const float mixedRef = noise.first * 0.3f + (1.0f - 0.3f) * 2.0f;
    const float mixedProsody = noise.prosodic * 0.7f + (1.0f - 0.7f) * 2.0f;
    expectAudio(chain.synthesize(ids, mel, 7, 0.3f, 0.7f, 9), expectedAudio(ids, mixedRef + mixedProsody));
}

TEST_F(StyleTTS2SynthesizerTest, PadsBertAndTheSamplerToTheirBucketOnly) {
    auto chain = synthesizer();
    for (int count : {1, 57, 58, 64, 65, 100, 128, 129, 256}) {
        const Ids ids = idsUpTo(count);
        const Noise noise = noiseOf(5);
        expectAudio(chain.synthesize(ids, melOf(0.0f, 3), 3, 1.0f, 1.0f, 5),
                    expectedAudio(ids, noise.first + noise.prosodic));
    }
    EXPECT_EQ(StyleTTS2Synthesizer::paddedLength(57), 57);
    EXPECT_EQ(StyleTTS2Synthesizer::paddedLength(58), 64);
    EXPECT_EQ(StyleTTS2Synthesizer::paddedLength(100), 128);
    EXPECT_EQ(StyleTTS2Synthesizer::paddedLength(256), 256);
}

TEST_F(StyleTTS2SynthesizerTest, EqualInputsGiveEqualAudioAndSeedZeroIsItsFixedStart) {
    auto chain = synthesizer();
    const Ids ids{0, 7, 8, 9};
    const auto a = chain.synthesize(ids, melOf(1.0f, 4), 4, 1.0f, 1.0f, 0);
    EXPECT_EQ(a, chain.synthesize(ids, melOf(1.0f, 4), 4, 1.0f, 1.0f, 0));
    EXPECT_EQ(a, chain.synthesize(ids, melOf(1.0f, 4), 4, 1.0f, 1.0f, 0xDEADBEEFCAFEBABEull));
    EXPECT_NE(a, chain.synthesize(ids, melOf(1.0f, 4), 4, 1.0f, 1.0f, 1));
}

TEST_F(StyleTTS2SynthesizerTest, ASingleFrameLosesItsTail) {
    auto chain = synthesizer();
    const auto audio = chain.synthesize(Ids{0}, melOf(0.0f, 1), 1, 0.0f, 0.0f, 1);
    EXPECT_EQ(audio, std::vector<float>(250, 0.0f));
}

TEST_F(StyleTTS2SynthesizerTest, RefusesImpossibleInputsBeforeAnyModelRuns) {
    StyleTTS2Synthesizer unloaded(
        std::make_shared<StyleTTS2ModelStore>(temp.path(), platform::neural::ComputeUnits::cpuOnly));
    struct Case {
        Ids ids;
        std::vector<float> mel;
        int frames;
        std::string message;
    };
    const Case cases[] = {
        {idsUpTo(257), melOf(0, 2), 2, "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256)."},
        {{},
         melOf(0, 2),
         2,
         "StyleTTS2 tokens tensor shape mismatch: expected [1, N] with N >= 1, got [1, 0]"},
        {{1, 2},
         melOf(0, 2),
         3,
         "StyleTTS2 ref_encoder.mel tensor shape mismatch: expected 80 × 3 values with at least one frame, "
         "got 160 "
         "values"},
        {{1, 2},
         {},
         0,
         "StyleTTS2 ref_encoder.mel tensor shape mismatch: expected 80 × 0 values with at least one frame, "
         "got 0 "
         "values"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureMessage([&] { unloaded.synthesize(c.ids, c.mel, c.frames, 1, 1, 1); }), c.message);
    EXPECT_EQ(failureMessage([&] { unloaded.synthesize(Ids{1}, melOf(0, 1), 1, 1, 1, 1); }),
              "StyleTTS2 manager has not been initialized. Call initialize() first.");
}

TEST_F(StyleTTS2SynthesizerTest, NamesTheStageOfABrokenModel) {
    struct Case {
        std::string variant;
        int tokens;
        std::string message;
    };
    const Case cases[] = {
        {"bert_three_outputs", 10, "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
        {"bert_short_d_en", 60,
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 1, 60]"},
        {"duration_nan", 10,
         "StyleTTS2 duration_predictor inference failed: duration of token 0 is not a number"},
        {"decoder_pre_nan", 10,
         "StyleTTS2 decoder_pre inference failed: output 'x_pre' value 0 is not a number"},
    };
    for (const Case& c : cases) {
        fs::remove_all(temp / "styletts2");
        fs::copy(testing_support::onnxTestModel("styletts2"), temp / "styletts2",
                 fs::copy_options::recursive);
        useVariant(c.variant);
        auto chain = synthesizer();
        EXPECT_EQ(failureMessage([&] { chain.synthesize(idsUpTo(c.tokens), melOf(0, 2), 2, 1, 1, 1); }),
                  c.message)
            << c.variant;
    }
}

TEST_F(StyleTTS2SynthesizerTest, AStopRequestEndsTheChain) {
    auto chain = synthesizer();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(chain.synthesize(Ids{1, 2}, melOf(0, 2), 2, 1, 1, 1, stop.get_token()),
                 platform::CancellationError);
}

} // namespace
} // namespace corvenna
