#include "engine/foundation/gaussian_noise.h"
#include "engine/synthesis/luxtts/luxtts_error.h"
#include "engine/synthesis/luxtts/luxtts_model_store.h"
#include "engine/synthesis/luxtts/luxtts_solver.h"
#include "engine/synthesis/luxtts/luxtts_synthesizer.h"
#include "platform/task.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

// The tiny chain: hop j of the audio is 10 × channel 0 of generated frame P + j; with the exact decoder that
// is 10 × id / 1000 of the token owning the frame.
class LuxTtsSynthesizerTest : public testing::Test {
protected:
    // The repository with the decoder `decoder` ("exact" keeps the generated one) and optionally another
    // 282 vocoder.
    std::shared_ptr<LuxTtsModelStore> store(const std::string& decoder = "exact",
                                            const std::string& vocoder282 = "") const {
        const auto models = temp_ / ("models-" + decoder + vocoder282);
        if (!fs::exists(models)) {
            fs::create_directories(models);
            fs::copy(testing_support::onnxTestModel("luxtts"), models / "luxtts",
                     fs::copy_options::recursive);
            const auto variants = testing_support::onnxTestModel("luxtts_decoders");
            if (decoder != "exact") {
                fs::remove_all(models / "luxtts" / "gpu" / "FmDecoder.mlmodelc");
                fs::copy(variants / (decoder + ".mlmodelc"), models / "luxtts" / "gpu" / "FmDecoder.mlmodelc",
                         fs::copy_options::recursive);
            }
            if (!vocoder282.empty()) {
                fs::remove_all(models / "luxtts" / "vocoder" / "Vocoder282.mlmodelc");
                fs::copy(variants / (vocoder282 + ".mlmodelc"),
                         models / "luxtts" / "vocoder" / "Vocoder282.mlmodelc", fs::copy_options::recursive);
            }
        }
        auto made =
            std::make_shared<LuxTtsModelStore>(models, "gpu", platform::neural::ComputeUnits::cpuOnly);
        made->loadIfNeeded();
        return made;
    }

    // A prompt of P mel frames: 256 P samples of a steady level.
    static std::vector<float> prompt(std::int64_t frames, float level = 0.2f) {
        return std::vector<float>(static_cast<std::size_t>(frames * 256), level);
    }

    static std::string failure(const std::function<void()>& action) {
        try {
            action();
        } catch (const LuxTtsError& error) {
            return error.what();
        }
        return "no error";
    }

    testing_support::TempDir temp_;
};

// The expected hop values of the exact chain: each generated frame's owning token id / 100.
std::vector<float> hopsOf(const Ids& promptIds, const Ids& textIds, std::int64_t promptFrames,
                          std::int64_t generated, float gain = 1.0f) {
    Ids all = promptIds;
    all.insert(all.end(), textIds.begin(), textIds.end());
    const auto index =
        LuxTtsSolver::tokensIndex(static_cast<std::int64_t>(all.size()), promptFrames + generated);
    std::vector<float> hops;
    for (std::int64_t j = 0; j + 1 < generated; ++j) {
        const auto token = index[static_cast<std::size_t>(promptFrames + j)];
        const float id =
            token < static_cast<std::int32_t>(all.size()) ? static_cast<float>(all[token]) : 0.0f;
        hops.push_back(std::clamp(10 * (id / 1000), -1.0f, 1.0f) * gain);
    }
    return hops;
}

void expectHops(const std::vector<float>& samples, const std::vector<float>& hops, float tolerance = 1e-5f) {
    ASSERT_EQ(samples.size(), hops.size() * 512);
    for (std::size_t j = 0; j < hops.size(); ++j) {
        EXPECT_NEAR(samples[j * 512], hops[j], tolerance) << "hop " << j;
        EXPECT_NEAR(samples[j * 512 + 511], hops[j], tolerance) << "hop " << j;
    }
}

TEST_F(LuxTtsSynthesizerTest, TheAudioSpellsTheTextTokensInOrder) {
    const LuxTtsSynthesizer synthesizer(store());
    const Ids promptIds{10}, textIds{20, 21, 22};
    const auto result = synthesizer.synthesize(promptIds, textIds, prompt(50), 1.0f, 42);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 50);
    EXPECT_EQ(result.generatedFrames, 150);
    EXPECT_EQ(result.featuresLength, 200);
    EXPECT_EQ(result.redraws, 0);
    EXPECT_EQ(result.residualPauses, 0);
    expectHops(result.samples, hopsOf(promptIds, textIds, 50, 150));
    EXPECT_NEAR(result.samples[0], 0.20f, 1e-5);
    EXPECT_NEAR(result.samples.back(), 0.22f, 1e-5);
    // The exact velocity lands on its target whatever the noise.
    const auto other = synthesizer.synthesize(promptIds, textIds, prompt(50), 1.0f, 7);
    for (std::size_t i = 0; i < other.samples.size(); i += 997)
        EXPECT_NEAR(other.samples[i], result.samples[i], 1e-5);
}

TEST_F(LuxTtsSynthesizerTest, SpeedDividesTheDuration) {
    const LuxTtsSynthesizer synthesizer(store());
    const auto fast = synthesizer.synthesize(Ids{10}, Ids{20, 21, 22}, prompt(50), 2.0f, 42);
    EXPECT_EQ(fast.generatedFrames, 75);
    const auto slow = synthesizer.synthesize(Ids{10}, Ids{20, 21, 22}, prompt(50), 0.5f, 42);
    EXPECT_EQ(slow.generatedFrames, 300);
    EXPECT_EQ(slow.samples.size(), 299u * 512u); // bucket 555
}

TEST_F(LuxTtsSynthesizerTest, QuietPromptsAreRaisedAndTheOutputReturnsToTheirLevel) {
    const LuxTtsSynthesizer synthesizer(store());
    const Ids promptIds{10}, textIds{20, 40};
    const auto level = synthesizer.synthesize(promptIds, textIds, prompt(40, 0.1f), 1.0f, 1);
    expectHops(level.samples, hopsOf(promptIds, textIds, 40, 80)); // exactly the target: unchanged
    const auto quiet = synthesizer.synthesize(promptIds, textIds, prompt(40, 0.05f), 1.0f, 1);
    expectHops(quiet.samples, hopsOf(promptIds, textIds, 40, 80, 0.5f));
    const auto loud = synthesizer.synthesize(promptIds, textIds, prompt(40, 0.8f), 1.0f, 1);
    expectHops(loud.samples, hopsOf(promptIds, textIds, 40, 80));
}

TEST_F(LuxTtsSynthesizerTest, OnlyTheFirstFiveSecondsCondition) {
    const LuxTtsSynthesizer synthesizer(store());
    std::vector<float> longPrompt(120001, 0.3f);
    longPrompt.back() = 0.9f;
    const auto whole = synthesizer.synthesize(Ids{10}, Ids{20}, longPrompt, 1.0f, 3);
    longPrompt.pop_back();
    const auto cut = synthesizer.synthesize(Ids{10}, Ids{20}, longPrompt, 1.0f, 3);
    EXPECT_EQ(whole, cut);
    EXPECT_EQ(cut.promptFrames, 469);
}

TEST_F(LuxTtsSynthesizerTest, TheNoiseIsTheSeededGaussianStream) {
    const LuxTtsSynthesizer synthesizer(store("zero"));
    const auto check = [&](std::uint64_t seed, std::uint64_t noiseSeed) {
        const auto result = synthesizer.synthesize(Ids{10}, Ids{20, 21}, prompt(30), 1.0f, seed);
        const auto noise =
            GaussianNoise(noiseSeed).take(static_cast<std::size_t>(result.featuresLength * 100));
        ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(result.generatedFrames - 1) * 512);
        for (std::int64_t j = 0; j + 1 < result.generatedFrames; ++j)
            // (1 − t)·x + t·x is x up to the rounding of the four float steps.
            EXPECT_NEAR(result.samples[static_cast<std::size_t>(j * 512)],
                        std::clamp(10 * noise[static_cast<std::size_t>((30 + j) * 100)], -1.0f, 1.0f), 1e-5)
                << "seed " << seed << " hop " << j;
    };
    check(42, 42);
    check(0, 0xdeadbeefcafebabeull);
    check(0xdeadbeefcafebabeull, 0xdeadbeefcafebabeull);
    check(std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max());
    const auto a = synthesizer.synthesize(Ids{10}, Ids{20, 21}, prompt(30), 1.0f, 5);
    const auto b = synthesizer.synthesize(Ids{10}, Ids{20, 21}, prompt(30), 1.0f, 6);
    EXPECT_NE(a.samples, b.samples);
}

TEST(LuxTtsSynthesizerNoise, SeedFortyTwoStartsWithTheKnownValues) {
    const auto noise = LuxTtsSynthesizer::initialNoise(42, 4);
    const std::vector<float> expected{0.41472f, -0.89189f, 1.72959f, 0.54562f};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(noise[i], expected[i], 5e-6) << i;
    EXPECT_EQ(LuxTtsSynthesizer::initialNoise(0, 8),
              LuxTtsSynthesizer::initialNoise(0xdeadbeefcafebabeull, 8));
}

TEST_F(LuxTtsSynthesizerTest, EveryStepOfTheScheduleMovesTheSample) {
    const LuxTtsSynthesizer synthesizer(store("vt"));
    // The first step (t = 0) takes the noise away; then v = t·k moves the sample by 4/147, 4/45 and 6/25 of
    // k, whose channel 0 is id / 1000: 10 × 0.357 × 0.09 stays well inside the audio's range, and a step
    // left out changes it by a tenth or more.
    const Ids promptIds{10}, textIds{50, 90};
    const auto result = synthesizer.synthesize(promptIds, textIds, prompt(30), 1.0f, 9);
    const double moved = 4.0 / 147 + 4.0 / 45 + 6.0 / 25;
    const auto index = LuxTtsSolver::tokensIndex(3, result.featuresLength);
    const double ids[] = {10, 50, 90, 0};
    ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(result.generatedFrames - 1) * 512);
    for (std::int64_t j = 0; j + 1 < result.generatedFrames; ++j) {
        const double id = ids[index[static_cast<std::size_t>(30 + j)]];
        EXPECT_NEAR(result.samples[static_cast<std::size_t>(j * 512)], 10 * moved * id / 1000, 1e-5) << j;
    }
    EXPECT_GT(result.samples.back(), 0.3f); // the last text token's frames
}

TEST_F(LuxTtsSynthesizerTest, TokenAndFrameLimits) {
    const LuxTtsSynthesizer synthesizer(store());
    const auto ids = [](std::size_t count) { return Ids(count, 12); };
    // 255 tokens fit with the pad slot; 256 do not.
    EXPECT_EQ(synthesizer.synthesize(ids(1), ids(254), prompt(1), 1.0f, 1).generatedFrames, 254);
    EXPECT_EQ(
        failure([&] { synthesizer.synthesize(ids(1), ids(255), prompt(1), 1.0f, 1); }),
        "LuxTTS input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256");
    // Buckets: 282 frames use the small vocoder, 283 the large, 555 fit, 556 do not.
    const auto hops = [](const LuxTtsSynthesisResult& result) { return result.samples.size() / 512; };
    EXPECT_EQ(hops(synthesizer.synthesize(ids(5), ids(201), prompt(7), 1.0f, 1)), 281u);
    EXPECT_EQ(hops(synthesizer.synthesize(ids(5), ids(202), prompt(7), 1.0f, 1)), 282u);
    EXPECT_EQ(synthesizer.synthesize(ids(1), ids(5), prompt(111), 1.0f, 1).generatedFrames, 555);
    EXPECT_EQ(
        failure([&] { synthesizer.synthesize(ids(1), ids(4), prompt(139), 1.0f, 1); }),
        "LuxTTS input exceeds the fixed CoreML shape bucket: generated frames 556 exceed the largest vocoder "
        "bucket (555)");
    EXPECT_EQ(
        failure([&] { synthesizer.synthesize(ids(1), ids(2), prompt(400), 1.0f, 1); }),
        "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1200 > 1024 frames (shorter "
        "text or shorter prompt required)");
    // Two generated frames are the fewest.
    EXPECT_EQ(synthesizer.synthesize(ids(1), ids(2), prompt(1), 1.0f, 1).samples.size(), 512u);
    EXPECT_EQ(failure([&] { synthesizer.synthesize(ids(1), ids(1), prompt(1), 1.0f, 1); }),
              "LuxTTS tokenizer failure: estimated only 1 generated frames — text too short");
    EXPECT_EQ(failure([&] { synthesizer.synthesize(ids(1), ids(2), prompt(1), 1e-30f, 1); }).substr(0, 51),
              "LuxTTS input exceeds the fixed CoreML shape bucket:");
    EXPECT_EQ(failure([&] { synthesizer.synthesize(Ids{1LL << 40}, ids(2), prompt(1), 1.0f, 1); }),
              "LuxTTS input exceeds the fixed CoreML shape bucket: token id 1099511627776 outside the 32-bit "
              "range");
}

TEST_F(LuxTtsSynthesizerTest, InvalidInputInOrder) {
    const LuxTtsSynthesizer synthesizer(store());
    EXPECT_EQ(failure([&] { synthesizer.synthesize(Ids{}, Ids{}, {}, 0.0f, 1); }),
              "LuxTTS tokenizer failure: prompt produced no tokens");
    EXPECT_EQ(failure([&] { synthesizer.synthesize(Ids{1}, Ids{}, {}, 0.0f, 1); }),
              "LuxTTS tokenizer failure: text produced no tokens");
    EXPECT_EQ(failure([&] { synthesizer.synthesize(Ids{1}, Ids{2}, {}, 0.0f, 1); }),
              "LuxTTS prompt audio invalid: no samples");
    const auto speed = [&](float value) {
        return failure([&] { synthesizer.synthesize(Ids{1}, Ids{2}, prompt(10), value, 1); });
    };
    EXPECT_EQ(speed(0.0f), "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)");
    EXPECT_EQ(speed(-1.5f), "LuxTTS prompt audio invalid: speed must be > 0 (got -1.5)");
    EXPECT_EQ(speed(std::nanf("")), "LuxTTS prompt audio invalid: speed must be > 0 (got nan)");
    EXPECT_EQ(failure([&] { synthesizer.synthesize(Ids{1}, Ids{2}, prompt(10, 0.0f), 1.0f, 1); }),
              "LuxTTS prompt audio invalid: prompt audio is silent");
    EXPECT_EQ(
        failure([&] { synthesizer.synthesize(Ids{1}, Ids{2}, std::vector<float>(127, 0.5f), 1.0f, 1); }),
        "LuxTTS prompt audio invalid: prompt too short for one mel frame");
    auto broken = prompt(10);
    broken[5] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(failure([&] { synthesizer.synthesize(Ids{1}, Ids{2}, broken, 1.0f, 1); }),
              "LuxTTS prompt audio invalid: prompt audio holds samples that are not finite numbers");
    broken[5] = std::nanf("");
    EXPECT_EQ(failure([&] { synthesizer.synthesize(Ids{1}, Ids{2}, broken, 1.0f, 1); }),
              "LuxTTS prompt audio invalid: prompt audio holds samples that are not finite numbers");
}

TEST_F(LuxTtsSynthesizerTest, ModelOutputsThatCannotBeUsed) {
    EXPECT_EQ(
        failure([&] {
            LuxTtsSynthesizer(store("nan")).synthesize(Ids{1}, Ids{2, 3}, prompt(10), 1.0f, 1);
        }),
        "LuxTTS inference failed at FmDecoder step 0: velocity holds values that are not finite numbers");
    EXPECT_EQ(failure([&] {
                  LuxTtsSynthesizer(store("no_v")).synthesize(Ids{1}, Ids{2, 3}, prompt(10), 1.0f, 1);
              }),
              "LuxTTS inference failed at FmDecoder step 0: no v output");
    EXPECT_EQ(failure([&] {
                  LuxTtsSynthesizer(store("exact", "no_audio_vocoder"))
                      .synthesize(Ids{1}, Ids{2, 3}, prompt(10), 1.0f, 1);
              }),
              "LuxTTS inference failed at Vocoder282: no audio output");
}

TEST_F(LuxTtsSynthesizerTest, AStoreCleanedUpMeanwhileAndACancelledCall) {
    const auto models = store();
    const LuxTtsSynthesizer synthesizer(models);
    models->unload();
    EXPECT_EQ(failure([&] {
                  synthesizer.synthesize(Ids{1}, Ids{2, 3}, prompt(10), 1.0f, 1);
              }),
              "LuxTTS is not initialized. Call initialize() first.");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(
        LuxTtsSynthesizer(store()).synthesize(Ids{1}, Ids{2, 3}, prompt(10), 1.0f, 1, stop.get_token()),
        platform::CancellationError);
}

} // namespace
} // namespace corvenna
