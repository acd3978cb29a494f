#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_flow_stages.h"
#include "engine/synthesis/chatterbox/chatterbox_synthesis_steps.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/tiny_chatterbox.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Buckets = ChatterboxFlowStages::Buckets;

struct FlowSet {
    std::shared_ptr<const platform::neural::Model> flow =
        testing_support::loadTinyModel(testing_support::tinyChatterboxFolder() / "Flow-N500-fp16.mlmodelc");
    std::shared_ptr<const platform::neural::Model> vocoder =
        testing_support::loadTinyModel(testing_support::tinyChatterboxFolder() / "HiFT-T1000-fp16.mlmodelc");
};

float melAt(const std::vector<float>& mel, std::int64_t channel, std::int64_t frame) {
    return mel[static_cast<std::size_t>(channel * 1000 + frame)];
}

TEST(ChatterboxFlowStages, FlowTakesPromptAndSpeechTokensAndNoiseInDrawOrder) {
    const FlowSet set;
    auto voice = testing_support::tinyChatterboxVoice(4, 150);
    for (std::int64_t f = 0; f < 300; ++f)
        voice.promptFeat.values[static_cast<std::size_t>(f * 80)] = static_cast<float>(f) + 0.5F;
    voice.embedding[0] = 0.25F;
    const std::vector<std::int64_t> speech(100, 42);
    SplitMix64 generator(42), reference(42);
    const auto mel = ChatterboxFlowStages::runFlow(*set.flow, voice, speech, Buckets{}, generator);
    ASSERT_EQ(mel.size(), 80'000U);
    EXPECT_EQ(melAt(mel, 0, 0), 1000.0F / 8192.0F); // prompt token 0
    EXPECT_EQ(melAt(mel, 0, 299), 1149.0F / 8192.0F);
    EXPECT_EQ(melAt(mel, 0, 300), 42.0F / 8192.0F);
    EXPECT_EQ(melAt(mel, 0, 499), 42.0F / 8192.0F);
    EXPECT_EQ(melAt(mel, 0, 500), 0.0F); // beyond 2 × token_len
    // "z" channel 0 holds the first 500 Gaussians; every channel's noise stops at frame 500.
    for (std::int64_t f = 0; f < 500; ++f)
        ASSERT_EQ(melAt(mel, 1, f), reference.gaussian()) << f;
    EXPECT_EQ(melAt(mel, 1, 500), 0.0F);
    reference.skip(2 * 79 * 500);
    EXPECT_EQ(generator.state(), reference.state());
    EXPECT_EQ(melAt(mel, 2, 299), 299.5F); // the prompt features, then zeros
    EXPECT_EQ(melAt(mel, 2, 300), 0.0F);
    EXPECT_EQ(melAt(mel, 3, 7), 0.25F);
    EXPECT_EQ(melAt(mel, 4, 7), 150.0F);
}

TEST(ChatterboxFlowStages, VocoderDropsThePromptFramesCapsSilencesAndFadesIn) {
    const FlowSet set;
    std::vector<float> mel(80'000, 0.0F);
    for (std::int64_t f = 0; f < 1000; ++f)
        mel[static_cast<std::size_t>(f)] = f < 300 ? -1.0F : 2.0F; // prompt frames, then speech frames
    SplitMix64 generator(7), reference(7);
    const auto samples = ChatterboxFlowStages::runVocoder(*set.vocoder, mel, 200, 150, Buckets{}, generator);
    ASSERT_EQ(samples.size(), 96'000U);
    for (std::size_t i = 0; i < 480; ++i)
        ASSERT_EQ(samples[i], 0.0F);
    EXPECT_EQ(samples[480], 0.0F);
    EXPECT_EQ(samples[959], 2.0F);
    for (std::size_t i = 481; i < 959; ++i)
        ASSERT_LE(samples[i - 1], samples[i]) << i;
    EXPECT_EQ(samples[960], 2.0F);
    EXPECT_EQ(samples.back(), 2.0F);
    // Eight phases, then 9 × 480,000 Gaussians of two outputs each.
    reference.skip(8 + 2 * 9 * 480'000);
    EXPECT_EQ(generator.state(), reference.state());
}

TEST(ChatterboxFlowStages, ShortOutputsAreNotPaddedAndPartlyFaded) {
    const FlowSet set;
    std::vector<float> mel(80'000, 1.0F);
    SplitMix64 generator(1);
    const auto one = ChatterboxFlowStages::runVocoder(*set.vocoder, mel, 1, 0, Buckets{}, generator);
    EXPECT_EQ(one, std::vector<float>(480, 0.0F)); // one frame: all silence
}

TEST(ChatterboxFlowStages, InputsBeyondTheBucketsAreRefused) {
    const FlowSet set;
    const auto voice = testing_support::tinyChatterboxVoice(4, 150);
    SplitMix64 generator(1);
    EXPECT_THROW(ChatterboxFlowStages::runFlow(*set.flow, voice, std::vector<std::int64_t>(351, 1), Buckets{},
                                               generator),
                 ChatterboxError);
    EXPECT_THROW(
        ChatterboxFlowStages::runVocoder(*set.vocoder, std::vector<float>(100), 2, 0, Buckets{}, generator),
        ChatterboxError);
}

// A vocoder with the tiny one's features that answers `samples` ones and records what it was given.
class RecordingVocoder {
public:
    explicit RecordingVocoder(std::int64_t samples)
        : registration_(platform::neural::registerScriptedModel(
              "chatterbox_recording_vocoder_" + std::to_string(samples),
              platform::neural::ScriptedModel::single(
                  FlowSet().vocoder->description(),
                  [samples](const platform::neural::FeatureProvider&, platform::neural::State*) {
                      auto audio = platform::neural::MultiArray::make({1, samples},
                                                                      platform::neural::ElementType::Float32);
                      platform::neural::fill(*audio, 1.0);
                      return platform::neural::FeatureMap{{"audio", audio}};
                  }))) {
        platform::neural::writeScriptedModelFolder(folder_ / "vocoder.mlmodelc", registration_.name());
        model_ = platform::neural::Model::load(folder_ / "vocoder.mlmodelc");
    }
    const platform::neural::Model& model() const { return *model_; }
    platform::neural::FeatureMap lastInputs() const { return registration_.calls().back().inputs; }

private:
    testing_support::TempDir folder_;
    platform::neural::ScriptedModelRegistration registration_;
    std::shared_ptr<platform::neural::Model> model_;
};

TEST(ChatterboxFlowStages, PhasesAndNoiseComeFromTheGeneratorInOrder) {
    const RecordingVocoder vocoder(96'000);
    SplitMix64 generator(42), reference(42);
    ChatterboxFlowStages::runVocoder(vocoder.model(), std::vector<float>(80'000, 0.5F), 200, 0, Buckets{},
                                     generator);
    const auto inputs = vocoder.lastInputs();
    const auto phases = platform::neural::floatValues(*inputs.at("phase_vec").multiArrayValue());
    ASSERT_EQ(phases.size(), 9U);
    EXPECT_EQ(phases[0], 0.0F);
    for (std::size_t h = 1; h < 9; ++h) {
        const auto u = static_cast<float>(reference.uniform());
        EXPECT_EQ(phases[h], (u + u) * ChatterboxFlowStages::pi - ChatterboxFlowStages::pi) << h;
        EXPECT_LE(std::fabs(phases[h]), ChatterboxFlowStages::pi);
    }
    const auto& noise = *inputs.at("noise").multiArrayValue();
    EXPECT_EQ(noise.shape(), (platform::neural::Shape{1, 9, 480'000}));
    for (std::int64_t i = 0; i < 1000; ++i)
        ASSERT_EQ(noise.value(i), reference.gaussian()) << i;
    reference.skip(2 * (9 * 480'000 - 1000));
    EXPECT_EQ(generator.state(), reference.state());
}

TEST(ChatterboxFlowStages, NoiseDrawnWhileTheFlowRunsTakesThePositionsAfterTheFlowsNoiseAndThePhases) {
    const FlowSet set;
    const RecordingVocoder vocoder(96'000);
    const auto voice = testing_support::tinyChatterboxVoice(4, 150);
    const std::vector<std::int64_t> speech{5, 6, 7, 8, 9};
    SplitMix64 generator(7), reference(7);
    const auto audio = ChatterboxSynthesisSteps::runAudioStages(*set.flow, vocoder.model(), voice, speech,
                                                                Buckets{}, generator, {});
    EXPECT_EQ(audio.samples.size(), 10U * 480U);
    reference.skip(2 * 80 * 2 * 155); // the flow's "z": 2 × 155 frames of Gaussians in each of 80 channels
    const auto inputs = vocoder.lastInputs();
    const auto phases = platform::neural::floatValues(*inputs.at("phase_vec").multiArrayValue());
    for (std::size_t h = 1; h < 9; ++h) {
        const auto u = static_cast<float>(reference.uniform());
        EXPECT_EQ(phases[h], (u + u) * ChatterboxFlowStages::pi - ChatterboxFlowStages::pi) << h;
    }
    const auto& noise = *inputs.at("noise").multiArrayValue();
    for (std::int64_t i = 0; i < 1000; ++i)
        ASSERT_EQ(noise.value(i), reference.gaussian()) << i;
    reference.skip(2 * (9 * 480'000 - 1001));
    EXPECT_EQ(noise.value(9 * 480'000 - 1), reference.gaussian());
    EXPECT_EQ(generator.state(), reference.state());
}

TEST(ChatterboxFlowStages, ShortAudioIsSilencedAndFadedOnlyWhereItExists) {
    for (const std::int64_t length : {300, 700}) {
        const RecordingVocoder vocoder(length);
        SplitMix64 generator(1);
        const auto samples = ChatterboxFlowStages::runVocoder(
            vocoder.model(), std::vector<float>(80'000, 0.0F), 100, 0, Buckets{}, generator);
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(length)); // never padded
        for (std::int64_t i = 0; i < std::min<std::int64_t>(length, 481); ++i)
            ASSERT_EQ(samples[static_cast<std::size_t>(i)], 0.0F) << i;
        if (length == 700) {
            EXPECT_GT(samples[481], 0.0F);
            EXPECT_LT(samples[699], 1.0F); // the fade runs on to sample 959
        }
    }
}

} // namespace
} // namespace corvenna
