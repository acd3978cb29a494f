#include "engine/diarization/end_to_end/sortformer_models.h"
#include "engine/foundation/audio_mel_spectrogram.h"
#include "engine/foundation/diarizer_error.h"
#include "engine/foundation/sortformer_error.h"
#include "engine/models/model_hub.h"
#include "platform/log_sinks.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tone_script.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace neural = platform::neural;
using testing_support::failureMessage;

std::filesystem::path tinySortformer(const std::string& name = "Sortformer") {
    return testing_support::onnxTestModel("sortformer") / (name + ".mlmodelc");
}

SortformerModels tinyModels(const std::string& name = "Sortformer") {
    return SortformerModels(SortformerConfig::defaults(),
                            testing_support::loadTinyModel(tinySortformer(name)), 0);
}

// Log-mel frames (frame-major) of a tone script.
std::vector<float> melOf(const std::vector<float>& samples) {
    AudioMelSpectrogram mel;
    return mel.computeFlatTransposed(samples, 0.0f).mel;
}

TEST(SortformerModels, OneRunOverCacheFifoAndChunk) {
    const auto models = tinyModels();
    // 1.2 s of speaker 1 (1000 Hz): the chunk's 14 rows all carry it.
    auto mel = melOf(testing_support::toneScript({{0, 0.0, 1.2}}, 1.2));
    mel.resize(112 * 128);
    const std::vector<float> cache(3 * 512, 0.0f);
    std::vector<float> fifo(2 * 512, 0.0f);
    for (int j = 0; j < 8; ++j)
        fifo[512 + 8 * 1 + j] = 9.0f; // the FIFO's second row is speaker 2 (2000 Hz)
    const auto output = models.runMainModel(mel, 112, cache, 3, fifo, 2, SortformerConfig::defaults());
    ASSERT_EQ(output.predictions.size(), std::size_t{(3 + 2 + 14) * 4});
    EXPECT_EQ(output.chunkEmbeddings.size(), std::size_t{14 * 512});
    EXPECT_EQ(output.chunkLength, 14);
    // Speaker 2 arrives first (FIFO row 1), so it is column 0; speaker 1 follows in column 1.
    EXPECT_GT(output.predictions[4 * 4 + 0], 0.99f);
    EXPECT_LT(output.predictions[4 * 4 + 1], 0.01f);
    EXPECT_GT(output.predictions[10 * 4 + 1], 0.99f);
    EXPECT_LT(output.predictions[0], 0.01f);
    EXPECT_GT(output.chunkEmbeddings[8 * 0 + 3], 8.0f); // c of speaker 1, first sub-frame of row 0
}

TEST(SortformerModels, BuffersAreCutOrZeroFilledOnEveryRun) {
    const auto models = tinyModels();
    const std::vector<float> long_(200 * 128, 5.0f);
    auto output = models.runMainModel(long_, 112, {}, 0, {}, 0, SortformerConfig::defaults());
    EXPECT_EQ(output.predictions.size(), std::size_t{14 * 4});
    // A shorter chunk after a longer one: the rows behind it are zeros again, whose embeddings are zero.
    const std::vector<float> short_(8 * 128, 5.0f);
    output = models.runMainModel(short_, 8, {}, 0, {}, 0, SortformerConfig::defaults());
    EXPECT_EQ(output.chunkLength, 1);
    for (std::size_t i = 512; i < output.chunkEmbeddings.size(); ++i)
        ASSERT_EQ(output.chunkEmbeddings[i], 0.0f) << i;
    output = models.runMainModel(short_, 9, {}, 0, {}, 0, SortformerConfig::defaults());
    EXPECT_EQ(output.chunkLength, 2);
}

TEST(SortformerModels, OutputNamesTypesAndMissingOutputs) {
    const std::vector<float> chunk(112 * 128, 0.0f);
    for (const auto* name : {"Sortformer", "SortformerOut", "SortformerHalf"}) {
        const auto output =
            tinyModels(name).runMainModel(chunk, 104, {}, 0, {}, 0, SortformerConfig::defaults());
        EXPECT_EQ(output.predictions.size(), std::size_t{14 * 4}) << name;
        EXPECT_EQ(output.chunkEmbeddings.size(), std::size_t{14 * 512}) << name;
        EXPECT_EQ(output.chunkLength, 13) << name;
    }
    const std::pair<const char*, const char*> broken[] = {
        {"SortformerNoPreds", "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {"SortformerNoLengths",
         "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {"SortformerNoEmbeddings", "Inference failed: Missing chunk_pre_encoder_embs_out"},
    };
    for (const auto& [name, message] : broken) {
        const auto models = tinyModels(name);
        EXPECT_EQ(failureMessage(
                      [&] { models.runMainModel(chunk, 104, {}, 0, {}, 0, SortformerConfig::defaults()); }),
                  message);
    }
}

TEST(SortformerModels, EmbeddedGeometry) {
    EXPECT_EQ(tinyModels().embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    EXPECT_EQ(tinyModels("SortformerMismatch").embeddedConfig()->chunkLen, 340);
    EXPECT_EQ(tinyModels("SortformerNoGeometry").embeddedConfig(), std::nullopt);

    struct Case {
        std::map<std::string, std::string, std::less<>> metadata;
        std::optional<std::int64_t> chunkLen;
    };
    const std::map<std::string, std::string, std::less<>> base = {{"chunk_len", "6"},
                                                                  {"chunk_left_context", "1"},
                                                                  {"chunk_right_context", "7"},
                                                                  {"fifo_len", "40"},
                                                                  {"spkcache_len", "188"}};
    auto with = [&](const std::string& key, const std::string& value) {
        auto m = base;
        m[key] = value;
        return m;
    };
    auto without = [&](const std::string& key) {
        auto m = base;
        m.erase(key);
        return m;
    };
    const Case cases[] = {{base, 6},
                          {with("chunk_len", "+12"), 12},
                          {with("chunk_len", "-3"), -3},
                          {with("chunk_len", "6 "), std::nullopt},
                          {with("chunk_len", ""), std::nullopt},
                          {with("chunk_len", "+"), std::nullopt},
                          {with("chunk_len", "6.0"), std::nullopt},
                          {with("chunk_len", "99999999999999999999"), std::nullopt},
                          {without("spkcache_len"), std::nullopt}};
    testing_support::TempDir temp;
    int counter = 0;
    for (const auto& c : cases) {
        neural::ModelDescription description;
        description.creatorDefinedMetadata = c.metadata;
        const auto name = "sortformer-metadata-" + std::to_string(counter++);
        auto registration = neural::registerScriptedModel(
            name,
            neural::ScriptedModel::single(description, [](const neural::FeatureProvider&, neural::State*) {
                return neural::FeatureMap{};
            }));
        neural::writeScriptedModelFolder(temp / name, name);
        const SortformerModels models(SortformerConfig::defaults(), neural::Model::load(temp / name), 0);
        const auto geometry = models.embeddedConfig();
        EXPECT_EQ(geometry ? std::optional(geometry->chunkLen) : std::nullopt, c.chunkLen) << name;
    }
}

TEST(SortformerModels, ComputeUnitsForLargeHalfPrecisionHeads) {
    using Precision = SortformerConfig::ModelPrecision;
    const std::uint64_t small = static_cast<std::uint64_t>(7.9 * (1ull << 30));
    const std::uint64_t eight = 8ull << 30;
    struct Case {
        SortformerConfig config;
        std::uint64_t memory;
        neural::ComputeUnits units;
    };
    auto palettized = SortformerConfig::highContextV2_1();
    palettized.precision = Precision::palettized;
    auto handMade = SortformerConfig::highContextV2_1();
    handMade.modelVariant.reset();
    const Case cases[] = {
        {SortformerConfig::highContextV2_1(), small, neural::ComputeUnits::cpuOnly},
        {SortformerConfig::highContextV2(), small, neural::ComputeUnits::cpuOnly},
        {palettized, small, neural::ComputeUnits::all},
        {SortformerConfig::balancedV2_1(), small, neural::ComputeUnits::all},
        {handMade, small, neural::ComputeUnits::all},
        {SortformerConfig::highContextV2_1(), eight, neural::ComputeUnits::all},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
            if (entry.category == "SortformerModels")
                warnings.push_back(entry.message);
        });
        EXPECT_EQ(SortformerModels::recommendedComputeUnits(c.config, c.memory), c.units);
        EXPECT_EQ(warnings.size(), c.units == neural::ComputeUnits::cpuOnly ? 1u : 0u);
    }
    std::string warning;
    platform::log_sinks::ScopedSystemLogSink sink(
        [&](const platform::log_sinks::SystemLogEntry& entry) { warning = entry.message; });
    SortformerModels::recommendedComputeUnits(SortformerConfig::highContextV2_1(), small);
    EXPECT_EQ(warning, "Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly to avoid the "
                       "multi-minute ANE compile hang. Use SortformerConfig.precision = .palettized for an "
                       "ANE-friendly ~330MB build, or pass computeUnits explicitly to override.");
}

TEST(SortformerModels, DefaultConfigurationFollowsCI) {
    EXPECT_EQ(SortformerModels::defaultConfiguration(true).computeUnits,
              neural::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(SortformerModels::defaultConfiguration(false).computeUnits, neural::ComputeUnits::all);
    EXPECT_TRUE(SortformerModels::defaultConfiguration(false).allowLowPrecisionAccumulationOnGPU);
    {
        testing_support::ScopedEnv ci("CI", "");
        EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits,
                  neural::ComputeUnits::cpuAndNeuralEngine);
    }
    testing_support::ScopedEnv noCi("CI", nullptr);
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, neural::ComputeUnits::all);
}

TEST(SortformerModels, LoadFromAPathCompilesFirst) {
    const auto models =
        SortformerModels::load(SortformerConfig::defaults(), tinySortformer(), neural::ComputeUnits::cpuOnly);
    EXPECT_NE(models.mainModel()->folder(), tinySortformer());
    EXPECT_EQ(models.mainModel()->configuration().computeUnits, neural::ComputeUnits::cpuOnly);
    EXPECT_GT(models.compilationDuration(), 0);
    EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    testing_support::TempDir temp;
    EXPECT_THROW(SortformerModels::load(SortformerConfig::defaults(), temp / "Missing.mlpackage"),
                 neural::ModelLoadError);
}

class SortformerModelsHubTest : public ::testing::Test {
protected:
    static constexpr const char* kRepo = "Harrowmere/sortformer-diarizer-coreml";
    static constexpr const char* kFile = "v3/fp16/Sortformer_v2.1.mlmodelc/model.onnx";

    SortformerModelsHubTest() {
        hub.addFile(kRepo, kFile, {testing_support::readFile(tinySortformer() / "model.onnx")});
        serving_ = hub.start();
        registry.emplace("REGISTRY_URL", hub.url().c_str());
    }

    testing_support::NoProxyEnvironment noProxy;
    testing_support::ScopedEnv token{"HF_TOKEN", nullptr};
    testing_support::TempDir temp;
    testing_support::FakeModelHub hub;
    std::optional<testing_support::ScopedEnv> registry;
    testing_support::LocalHttpServer::Serving serving_; // last: stops serving before the data goes
};

TEST_F(SortformerModelsHubTest, FetchesTheBundleOnceAndRecoversFromACorruptCopy) {
    const auto models = SortformerModels::loadFromHuggingFace(SortformerConfig::defaults(), temp.path(),
                                                              neural::ComputeUnits::cpuOnly);
    EXPECT_TRUE(std::filesystem::exists(temp / "sortformer" / kFile));
    EXPECT_EQ(models.embeddedConfig()->fifoLen, 40);
    EXPECT_EQ(hub.seen(std::string("/") + kRepo + "/resolve/main/" + kFile).size(), 1u);

    // A damaged cached model: one purge, one fresh download.
    testing_support::writeFile(temp / "sortformer" / kFile, "not a model");
    hub.clearSeen();
    SortformerModels::loadFromHuggingFace(SortformerConfig::defaults(), temp.path(),
                                          neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(hub.seen(std::string("/") + kRepo + "/resolve/main/" + kFile).size(), 1u);
}

TEST_F(SortformerModelsHubTest, AConfigurationWithoutVariantTouchesNothing) {
    auto handMade = SortformerConfig::defaults();
    handMade.modelVariant.reset();
    EXPECT_EQ(failureMessage([&] { SortformerModels::loadFromHuggingFace(handMade, temp / "Models"); }),
              "Failed to load Sortformer model: Unsupported Sortformer configuration");
    EXPECT_FALSE(std::filesystem::exists(temp / "Models"));
    EXPECT_TRUE(hub.seen().empty());
}

} // namespace
} // namespace corvenna
