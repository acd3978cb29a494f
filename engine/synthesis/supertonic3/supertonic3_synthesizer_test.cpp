#include "engine/synthesis/supertonic3/supertonic3_error.h"
#include "engine/synthesis/supertonic3/supertonic3_model_store.h"
#include "engine/synthesis/supertonic3/supertonic3_synthesizer.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/tiny_supertonic3_set.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace tiny = testing_support::supertonic3;
using platform::neural::ComputeUnits;
using VE = Supertonic3VectorEstimator;
using testing_support::failureMessage;

// What the tiny chain speaks: the estimator's target on channel 143, the first text id (the first letter's
// code point + 1) and the style's "style_ttl" [0, 0, 0] carried by the text embedding.
float expectedSample(char32_t firstLetter, float ttl, std::size_t sample) {
    const float embedding = static_cast<float>(firstLetter + 1) + ttl;
    return embedding / 1000.0f + 0.143f + static_cast<float>(sample / 3072) * 1e-5f;
}

class Supertonic3SynthesizerTest : public ::testing::Test {
protected:
    Supertonic3SynthesizerTest() {
        tiny::writeRepository(env.temp() / "models" / "supertonic3");
        env.start();
    }

    std::shared_ptr<Supertonic3ModelStore> store(VE option = VE::fp16Dynamic()) {
        auto made =
            std::make_shared<Supertonic3ModelStore>(env.temp() / "models", ComputeUnits::cpuOnly, option);
        made->loadIfNeeded();
        return made;
    }
    Supertonic3Synthesizer synthesizer(std::shared_ptr<Supertonic3ModelStore> from) {
        std::vector<std::int64_t> indexer(256);
        for (std::size_t v = 0; v < indexer.size(); ++v)
            indexer[v] = static_cast<std::int64_t>(v) + 1;
        return Supertonic3Synthesizer(std::move(from), Supertonic3UnicodeProcessor(indexer));
    }
    Supertonic3VoiceStyle style(const char* name) {
        return Supertonic3VoiceStyle::load(env.temp() / "models" / "supertonic3" / "voice_styles" / name);
    }

    testing_support::ModelHubEnvironment env;
};

TEST_F(Supertonic3SynthesizerTest, SpeaksTheTargetWhateverTheNoiseAndStepCount) {
    const auto m1 = style("M1.json");
    for (const VE option : {VE::fp16Dynamic(), VE::aneBucketed(Supertonic3Quantization::int4)}) {
        const auto chain = synthesizer(store(option));
        for (const int steps : {1, 8}) {
            const auto output = chain.infer("Hi", "en", m1, steps, 1.0f);
            // "<en>Hi.</en>": 12 positions, so 0.24 s and style_dp 0.3.
            EXPECT_FLOAT_EQ(output.duration, 0.54f);
            ASSERT_EQ(output.samples.size(), static_cast<std::size_t>(0.54 * 44100)) << steps;
            for (std::size_t i = 0; i < output.samples.size(); i += 97)
                ASSERT_NEAR(output.samples[i], expectedSample('H', 2.0f, i), 5e-8) << i;
        }
    }
}

TEST_F(Supertonic3SynthesizerTest, WithoutStepsTheVocoderHearsTheNoise) {
    const auto output = synthesizer(store()).infer("Hi", "en", style("M1.json"), 0, 1.0f);
    ASSERT_FALSE(output.samples.empty());
    EXPECT_GT(std::abs(output.samples[0] - expectedSample('H', 2.0f, 0)), 1e-4);
}

TEST_F(Supertonic3SynthesizerTest, TheVoicesStyleIsUsed) {
    const auto chain = synthesizer(store());
    const auto f1 = chain.infer("Hi", "en", style("F1.json"), 2, 1.0f);
    EXPECT_FLOAT_EQ(f1.duration, 0.34f); // style_dp 0.1
    EXPECT_NEAR(f1.samples[0], expectedSample('H', 0.5f, 0), 5e-8);
}

TEST_F(Supertonic3SynthesizerTest, SpeedDividesTheDurationDownToAFloor) {
    const auto chain = synthesizer(store());
    const auto m1 = style("M1.json");
    EXPECT_FLOAT_EQ(chain.infer("Hi", "en", m1, 1, 2.0f).duration, 0.27f);
    // Speeds at or below 0.05 count as 0.05: 20 times longer.
    EXPECT_FLOAT_EQ(chain.infer("Hi", "en", m1, 1, 0.0f).duration, 0.54f / 0.05f);
    EXPECT_FLOAT_EQ(chain.infer("Hi", "en", m1, 1, -3.0f).duration, 0.54f / 0.05f);
    // Very fast speech still lasts 0.05 s.
    EXPECT_FLOAT_EQ(chain.infer("Hi", "en", m1, 1, 1000.0f).duration, 0.05f);
}

TEST_F(Supertonic3SynthesizerTest, BucketsRefuseLatentsBeyond512) {
    const auto chain = synthesizer(store(VE::aneBucketed(Supertonic3Quantization::int4)));
    const auto m1 = style("M1.json");
    // 10.8 s: 156 latent steps run in the 256 bucket and come back cropped.
    const auto long10 = chain.infer("Hi", "en", m1, 2, 0.01f);
    EXPECT_EQ(long10.samples.size(), static_cast<std::size_t>(10.8 * 44100));
    EXPECT_NEAR(long10.samples.back(), expectedSample('H', 2.0f, long10.samples.size() - 1), 5e-8);
    EXPECT_EQ(
        testing_support::failureMessage([&] { chain.infer(std::string(120, 'a'), "en", m1, 1, 0.01f); }),
        "Supertonic3 vector_estimator inference failed: latent length 822 exceeds largest ANE bucket 512; "
        "use a "
        "dynamic VectorEstimator");
}

TEST_F(Supertonic3SynthesizerTest, OutOfRangeDurationsAreRefusedBeforeAnyLatent) {
    testing_support::writeFile(env.temp() / "huge.json", tiny::voiceStyleJson(2.0f, 3e38f));
    const auto huge = Supertonic3VoiceStyle::load(env.temp() / "huge.json");
    const auto chain = synthesizer(store());
    EXPECT_TRUE(testing_support::failureMessage([&] {
                    chain.infer("Hi", "en", huge, 1, 1.0f);
                }).starts_with("Supertonic3 duration_predictor inference failed: duration "));
    EXPECT_TRUE(testing_support::failureMessage([&] {
                    chain.infer("Hi", "en", style("M1.json"), 1, NAN);
                }).starts_with("Supertonic3 duration_predictor inference failed: duration "));
}

TEST_F(Supertonic3SynthesizerTest, RefusesBadInputBeforeAnyModelRuns) {
    const auto loaded = store();
    const auto chain = synthesizer(loaded);
    loaded->unload(); // a model read would fail with notInitialized
    EXPECT_TRUE(testing_support::failureMessage([&] {
                    chain.infer("Hi", "xx", style("M1.json"), 1, 1.0f);
                }).starts_with("Supertonic3 unsupported language 'xx'"));
    EXPECT_EQ(
        testing_support::failureMessage([&] { chain.infer("\U0001F600", "en", style("M1.json"), 1, 1.0f); }),
        "Supertonic3 received empty text after normalization.");
    EXPECT_EQ(testing_support::failureMessage([&] { chain.infer("Hi", "en", style("M1.json"), 1, 1.0f); }),
              "Supertonic3 manager has not been initialized. Call initialize() first.");
}

TEST_F(Supertonic3SynthesizerTest, StyleValuesThatDoNotFillTheirShapeAreRefused) {
    auto m1 = style("M1.json");
    m1.ttlValues.resize(12544);
    EXPECT_EQ(testing_support::failureMessage([&] { synthesizer(store()).infer("Hi", "en", m1, 1, 1.0f); }),
              "Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=12544 (Supertonic3 "
              "makeFloat32 tensor shape mismatch: expected 12800 (shape [1, 50, 256]), got 12544)");
}

TEST_F(Supertonic3SynthesizerTest, ShortEmptyOrNonFiniteVocoderOutputs) {
    namespace neural = platform::neural;
    struct Case {
        const char* name;
        std::vector<float> wav;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"supertonic3-short-vocoder", std::vector<float>(100, 0.25f), ""},
        {"supertonic3-empty-vocoder", {}, ""},
        {"supertonic3-nan-vocoder",
         {0.0f, NAN},
         "Supertonic3 vocoder inference failed: 'wav' output holds values that are not finite"},
    };
    for (const Case& c : cases) {
        auto registration = neural::registerScriptedModel(
            c.name,
            neural::ScriptedModel::single({}, [wav = c.wav](const neural::FeatureProvider&, neural::State*) {
                auto array = neural::MultiArray::make({1, static_cast<std::int64_t>(wav.size())},
                                                      neural::ElementType::Float32);
                for (std::size_t i = 0; i < wav.size(); ++i)
                    array->setValue(static_cast<std::int64_t>(i), wav[i]);
                return neural::FeatureMap{{"wav", neural::FeatureValue(array)}};
            }));
        const auto vocoder = env.temp() / "models" / "supertonic3" / "Vocoder.mlmodelc";
        fs::remove_all(vocoder);
        neural::writeScriptedModelFolder(vocoder, c.name);
        const auto chain = synthesizer(store());
        if (!c.failure.empty()) {
            EXPECT_EQ(failureMessage([&] { chain.infer("Hi", "en", style("M1.json"), 1, 1.0f); }), c.failure);
            continue;
        }
        // A waveform shorter than the predicted duration comes back whole, with the predicted duration.
        const auto output = chain.infer("Hi", "en", style("M1.json"), 1, 1.0f);
        EXPECT_EQ(output.samples, c.wav) << c.name;
        EXPECT_FLOAT_EQ(output.duration, 0.54f) << c.name;
    }
}

TEST_F(Supertonic3SynthesizerTest, AStopEndsTheCall) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(synthesizer(store()).infer("Hi", "en", style("M1.json"), 8, 1.0f, stop.get_token()),
                 platform::CancellationError);
}

} // namespace
} // namespace corvenna
