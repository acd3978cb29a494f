#include "engine/diarization/chunked/embedding_extractor.h"
#include "engine/diarization/chunked/speaker_utilities.h"
#include "testing/failure_message.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tone_script.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace neural = platform::neural;

std::shared_ptr<neural::Model> tinyModel(const std::string& name = "wespeaker_v2") {
    return testing_support::loadTinyModel(testing_support::onnxTestModel("chunked_diarizer") /
                                          (name + ".mlmodelc"));
}

// The real model behind a recording scripted one.
class RecordedWeSpeaker {
public:
    RecordedWeSpeaker()
        : real_(tinyModel()), registration_(neural::registerScriptedModel(
                                  "recorded-wespeaker",
                                  neural::ScriptedModel::single(
                                      real_->description(),
                                      [real = real_](const neural::FeatureProvider& inputs, neural::State*) {
                                          return real->prediction(inputs).features();
                                      }))) {
        neural::writeScriptedModelFolder(temp_ / "W.mlmodelc", "recorded-wespeaker");
        model_ = neural::Model::load(temp_ / "W.mlmodelc");
    }
    const std::shared_ptr<neural::Model>& model() const { return model_; }
    std::vector<neural::RecordedCall> calls() const { return registration_.calls(); }

private:
    std::shared_ptr<neural::Model> real_;
    testing_support::TempDir temp_;
    neural::ScriptedModelRegistration registration_;
    std::shared_ptr<neural::Model> model_;
};

TEST(EmbeddingExtractor, NoMasksNoModelRun) {
    RecordedWeSpeaker recorded;
    const EmbeddingExtractor extractor(recorded.model());
    EXPECT_TRUE(extractor.getEmbeddings(std::vector<float>(100, 0.1f), {}, 10).empty());
    EXPECT_TRUE(recorded.calls().empty());
}

TEST(EmbeddingExtractor, ShortAudioAndItsMasksAreTiled) {
    RecordedWeSpeaker recorded;
    const EmbeddingExtractor extractor(recorded.model());
    std::vector<float> audio(40000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(i % 1000) / 1000.0f;
    std::vector<float> mask(589, 0.0f);
    for (std::size_t f = 0; f < 147; ++f)
        mask[f] = static_cast<float>(f % 2);
    extractor.getEmbeddings(audio, {mask}, 10);
    const auto calls = recorded.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto waveform = neural::floatValues(*calls[0].inputs.at("waveform").multiArrayValue());
    for (std::size_t i = 0; i < 160000; i += 7919)
        ASSERT_EQ(waveform[i], audio[i % 40000]) << i;
    EXPECT_EQ(waveform[160000], 0.0f);
    const auto masks = neural::floatValues(*calls[0].inputs.at("mask").multiArrayValue());
    // validFrames = (589 × 40000 + 80000) ÷ 160000 = 147 frames, repeated across the row.
    for (std::size_t f = 0; f < 589; ++f)
        ASSERT_EQ(masks[f], mask[f % 147]) << f;
    EXPECT_EQ(masks[589], 0.0f);
}

TEST(EmbeddingExtractor, ThresholdsAndSpeakers) {
    const EmbeddingExtractor extractor(tinyModel());
    const auto audio = testing_support::toneScript({{0, 0.0, 5.0}, {1, 5.0, 10.0}}, 10.0);
    std::vector<float> first(589, 0.0f), second(589, 0.0f), weak(589, 0.0f), exact(589, 0.0f);
    for (std::size_t f = 10; f < 280; ++f)
        first[f] = 1;
    for (std::size_t f = 310; f < 580; ++f)
        second[f] = 1;
    for (std::size_t f = 0; f < 19; ++f)
        weak[f + 10] = 0.5f; // 9.5
    for (std::size_t f = 0; f < 10; ++f)
        exact[f + 10] = 1.0f; // 10
    const auto embeddings = extractor.getEmbeddings(audio, {first, second, weak, exact}, 10);
    ASSERT_EQ(embeddings.size(), 4u);
    EXPECT_EQ(embeddings[2], std::vector<float>(256, 0.0f));
    EXPECT_NE(embeddings[3], std::vector<float>(256, 0.0f));
    EXPECT_GT(SpeakerUtilities::cosineDistance(embeddings[0], embeddings[1]), 0.9f);
    EXPECT_LT(SpeakerUtilities::cosineDistance(embeddings[0], embeddings[3]), 0.05f);
}

TEST(EmbeddingExtractor, ShortEmbeddingRowsAndUnequalMasksAreRefused) {
    const EmbeddingExtractor narrow(tinyModel("WeSpeaker255"));
    const std::vector<float> audio(16000, 0.01f);
    EXPECT_EQ(testing_support::failureMessage(
                  [&] { narrow.getEmbeddings(audio, {std::vector<float>(589, 1.0f)}, 10); }),
              "Processing failed: Embedding output [3, 255] holds fewer than 256 values per row");
    const EmbeddingExtractor extractor(tinyModel());
    EXPECT_EQ(
        testing_support::failureMessage([&] {
            extractor.getEmbeddings(audio, {std::vector<float>(589, 1.0f), std::vector<float>(10, 1.0f)}, 10);
        }),
        "Processing failed: Every embedding mask must have 589 frames, not 10");
}

} // namespace
} // namespace corvenna
