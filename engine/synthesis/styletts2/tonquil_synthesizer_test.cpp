#include "engine/foundation/gaussian_noise.h"
#include "engine/models/repo.h"
#include "engine/models/tonquil_constants.h"
#include "engine/synthesis/styletts2/tonquil_error.h"
#include "engine/synthesis/styletts2/tonquil_synthesizer.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/temp_dir.h"
#include "testing/tiny_styletts2_models.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using testing_support::failureMessage;
using Ids = std::vector<std::int32_t>;

constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;

// The tiny Tonquil encoder gives token id k the prior mean k / 1000, log-scale 0 and 1 + k mod 3 frames; the
// synthesizer model gives per frame 128 samples of latent channel 0 and 128 of channel 1.
class TonquilSynthesizerTest : public ::testing::Test {
protected:
    TonquilSynthesizer synthesizer(TonquilVariant variant = TonquilVariant::nano) {
        const std::string word(platform::toString(variant));
        const fs::path folder = temp / "models" / folderName(tonquilRepo(variant));
        if (!fs::exists(folder))
            testing_support::styletts2::placeTonquilSet(folder, word);
        store = std::make_shared<TonquilModelStore>(variant, temp / "models",
                                                    platform::neural::ComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return TonquilSynthesizer(store, variant);
    }

    testing_support::TempDir temp;
    std::shared_ptr<TonquilModelStore> store;
};

// The chunk's audio before fade and clamp, from the rule of the tiny models.
std::vector<float> rawAudio(const Ids& tokens, float noiseScale, std::uint64_t seed, int channels) {
    GaussianNoise noise(seed, golden);
    std::vector<float> audio;
    std::vector<float> draws(static_cast<std::size_t>(channels));
    for (std::int32_t id : tokens)
        for (int f = 0; f < 1 + id % 3; ++f) {
            noise.fillSinglePrecision(draws);
            const float mean = static_cast<float>(id) / 1000.0f;
            audio.insert(audio.end(), 128, mean + noiseScale * (draws[0] * 1.0f));
            audio.insert(audio.end(), 128, mean + noiseScale * (draws[1] * 1.0f));
        }
    return audio;
}

std::vector<float> finished(std::vector<float> audio) {
    TonquilSynthesizer::edgeFade(audio);
    for (float& sample : audio)
        sample = std::clamp(sample, -1.0f, 1.0f);
    return audio;
}

void expectAudio(const std::vector<float>& audio, const std::vector<float>& expected) {
    ASSERT_EQ(audio.size(), expected.size());
    for (std::size_t i = 0; i < audio.size(); ++i)
        ASSERT_NEAR(audio[i], expected[i], 2e-5f) << "sample " << i;
}

TEST_F(TonquilSynthesizerTest, NoiseScaleZeroShowsDurationsAndOrder) {
    auto chain = synthesizer();
    const Ids tokens{0, 43, 0, 44, 0, 45, 0};
    expectAudio(chain.synthesize(tokens, 0.0f, 1.0f, 42), finished(rawAudio(tokens, 0.0f, 42, 128)));
    EXPECT_EQ(chain.synthesize(tokens, 0.0f, 1.0f, 42), chain.synthesize(tokens, 0.0f, 1.0f, 7));
}

TEST_F(TonquilSynthesizerTest, NoiseScaleOneShowsTheSeededStream) {
    for (TonquilVariant variant : kAllTonquilVariants) {
        auto chain = synthesizer(variant);
        const Ids tokens{0, 50, 0, 156, 0, 86, 0};
        const int channels = TonquilConstants::interChannels(variant);
        expectAudio(chain.synthesize(tokens, 1.0f, 1.0f, 42), finished(rawAudio(tokens, 1.0f, 42, channels)));
        const auto zero = chain.synthesize(tokens, 0.667f, 1.0f, 0);
        EXPECT_EQ(zero, chain.synthesize(tokens, 0.667f, 1.0f, golden));
        EXPECT_EQ(zero, chain.synthesize(tokens, 0.667f, 1.0f, 0));
        EXPECT_NE(zero, chain.synthesize(tokens, 0.667f, 1.0f, 1));
    }
}

// A long chunk draws its noise in blocks on several threads: the stream is still the one seeded stream, frame
// after frame.
TEST_F(TonquilSynthesizerTest, ALongChunkShowsTheSeededStreamThroughout) {
    for (TonquilVariant variant : kAllTonquilVariants) {
        auto chain = synthesizer(variant);
        // 512 tokens of three frames each: 1,536 frames.
        Ids tokens;
        for (std::int32_t i = 0; i < 512; ++i)
            tokens.push_back(2 + 3 * (i % 50));
        const int channels = TonquilConstants::interChannels(variant);
        expectAudio(chain.synthesize(tokens, 1.0f, 1.0f, 9), finished(rawAudio(tokens, 1.0f, 9, channels)));
    }
}

TEST_F(TonquilSynthesizerTest, SpeedScalesTheDurations) {
    auto chain = synthesizer();
    // Id 2 lasts 3 frames (ln 2.5); at speed 2 that is ceil(1.25) = 2 frames.
    EXPECT_EQ(chain.synthesize(Ids{2}, 0.0f, 2.0f, 1).size(), 2u * 256);
    EXPECT_EQ(chain.synthesize(Ids{2}, 0.0f, 0.5f, 1).size(), 5u * 256);
    EXPECT_EQ(failureMessage([&] {
                  chain.synthesize(Ids{2, 3}, 0.0f, -1.0f, 1);
              }),
              "Tonquil input processing failed: predicted zero total duration");
    EXPECT_EQ(failureMessage([&] { chain.synthesize(Ids{2}, 0.0f, 0.0f, 1); }),
              "Tonquil input processing failed: speed 0.000000 is not usable");
    EXPECT_EQ(failureMessage([&] { chain.synthesize(Ids{2}, 0.0f, NAN, 1); }),
              "Tonquil input processing failed: speed nan is not usable");
    EXPECT_EQ(failureMessage([&] { chain.synthesize(Ids{2}, 0.0f, 1e-30f, 1); }),
              "Tonquil input processing failed: predicted duration is out of range");
    EXPECT_EQ(failureMessage([&] { chain.synthesize(Ids{2}, 0.0f, 1e-3f, 1); }),
              "Predicted duration 2500 frames exceeds the largest bucket (2048); shorten the input chunk.");
    EXPECT_EQ(failureMessage([&] { chain.synthesize(Ids{2}, 0.0f, 1e-40f, 1); }),
              "Tonquil input processing failed: duration of token 0 is not a finite number");
}

TEST_F(TonquilSynthesizerTest, PicksTheSmallestBucketAndRefusesOverflow) {
    auto chain = synthesizer();
    // Id 1 lasts 2 frames; id 2 lasts 3 at speed 1, 4 at speed 0.7 and 5 at speed 0.6.
    EXPECT_EQ(chain.synthesize(Ids(128, 1), 0.0f, 1.0f, 1).size(), 256u * 256);
    EXPECT_EQ(chain.synthesize(Ids(129, 1), 0.0f, 1.0f, 1).size(), 258u * 256);
    EXPECT_EQ(chain.synthesize(Ids(512, 2), 0.0f, 0.7f, 1).size(), 2048u * 256);
    EXPECT_EQ(failureMessage([&] { chain.synthesize(Ids(512, 2), 0.0f, 0.6f, 1); }),
              "Predicted duration 2560 frames exceeds the largest bucket (2048); shorten the input chunk.");
}

TEST_F(TonquilSynthesizerTest, RefusesTokenCountsOutsideTheEncoder) {
    TonquilSynthesizer unloaded(std::make_shared<TonquilModelStore>(TonquilVariant::nano, temp.path(),
                                                                    platform::neural::ComputeUnits::cpuOnly),
                                TonquilVariant::nano);
    EXPECT_EQ(failureMessage([&] { unloaded.synthesize(Ids(513, 1), 0.667f, 1.0f, 1); }),
              "Tonquil input processing failed: token count 513 out of range (1...512)");
    EXPECT_EQ(failureMessage([&] { unloaded.synthesize(Ids{}, 0.667f, 1.0f, 1); }),
              "Tonquil input processing failed: token count 0 out of range (1...512)");
    EXPECT_EQ(failureMessage([&] { unloaded.synthesize(Ids{1}, 0.667f, 1.0f, 1); }),
              "Tonquil backend is not initialized; call initialize() first.");
    auto chain = synthesizer();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(chain.synthesize(Ids{1}, 0.667f, 1.0f, 1, stop.get_token()), platform::CancellationError);
}

TEST_F(TonquilSynthesizerTest, FadesBothEdges) {
    std::vector<float> two{1.0f, 1.0f};
    TonquilSynthesizer::edgeFade(two);
    EXPECT_EQ(two, (std::vector<float>{0.0f, 0.0f}));
    std::vector<float> one{0.5f};
    TonquilSynthesizer::edgeFade(one);
    EXPECT_EQ(one, (std::vector<float>{0.5f}));
    std::vector<float> long_(1000, 1.0f);
    TonquilSynthesizer::edgeFade(long_);
    EXPECT_EQ(long_[0], 0.0f);
    EXPECT_EQ(long_[999], 0.0f);
    EXPECT_FLOAT_EQ(long_[60], 0.5f);
    EXPECT_FLOAT_EQ(long_[939], 0.5f);
    EXPECT_EQ(long_[120], 1.0f);
    EXPECT_EQ(long_[879], 1.0f);
    std::vector<float> short_(10, 1.0f); // L = 5
    TonquilSynthesizer::edgeFade(short_);
    EXPECT_FLOAT_EQ(short_[1], 0.2f);
    EXPECT_FLOAT_EQ(short_[8], 0.2f);
    EXPECT_FLOAT_EQ(short_[4], 0.8f);
    EXPECT_FLOAT_EQ(short_[5], 0.8f);
}

} // namespace
} // namespace corvenna
