#include "engine/diarization/chunked/camp_plus_embedder.h"
#include "engine/foundation/asr_error.h"
#include "engine/models/repo.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tone_script.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

namespace neural = platform::neural;
using testing_support::failureMessage;

std::filesystem::path tinyFolder() {
    return testing_support::onnxTestModel("camplus");
}

CampPlusModels tinyModels(const std::string& network = "CamPlusPlus") {
    return {testing_support::loadTinyModel(tinyFolder() / "CamPlusPreprocessor.mlmodelc"),
            testing_support::loadTinyModel(tinyFolder() / (network + ".mlmodelc"))};
}

float norm(const std::vector<float>& v) {
    return std::sqrt(CampPlusEmbedder::cosine(v, v));
}

TEST(CampPlusEmbedder, SameVoiceOrAnother) {
    CampPlusEmbedder embedder(tinyModels());
    const auto first = embedder.embed(testing_support::toneScript({{1, 0.0, 2.0}}, 2.0, 1));
    const auto again = embedder.embed(testing_support::toneScript({{1, 0.3, 1.8}}, 2.1, 7));
    const auto other = embedder.embed(testing_support::toneScript({{4, 0.0, 2.0}}, 2.0, 3));
    ASSERT_EQ(first.size(), static_cast<std::size_t>(CampPlusEmbedder::embeddingDim));
    EXPECT_NEAR(norm(first), 1.0f, 1e-5);
    EXPECT_NEAR(CampPlusEmbedder::cosine(first, first), 1.0f, 1e-5);
    EXPECT_GT(CampPlusEmbedder::cosine(first, again), 0.95f);
    EXPECT_LT(CampPlusEmbedder::cosine(first, other), 0.3f);
    // Another floating type is read element by element with the same result.
    CampPlusEmbedder wide(tinyModels("CamPlusPlusDouble"));
    const auto widened = wide.embed(testing_support::toneScript({{1, 0.0, 2.0}}, 2.0, 1));
    for (std::size_t i = 0; i < first.size(); ++i)
        ASSERT_NEAR(widened[i], first[i], 1e-6);
}

TEST(CampPlusEmbedder, CosineOverTheShorterList) {
    EXPECT_EQ(CampPlusEmbedder::cosine({}, std::vector<float>{1, 2}), 0.0f);
    EXPECT_EQ(CampPlusEmbedder::cosine(std::vector<float>{1, 2, 3}, std::vector<float>{4, 5}), 14.0f);
}

TEST(CampPlusEmbedder, FilesNonFiniteSamplesAndAZeroEmbedding) {
    testing_support::TempDir temp;
    const auto audio = testing_support::toneScript({{2, 0.0, 2.0}}, 2.0);
    const auto file = testing_support::writeToneWav(temp / "voice.wav", audio);
    CampPlusEmbedder embedder(tinyModels());
    EXPECT_GT(CampPlusEmbedder::cosine(embedder.embed(file), embedder.embed(audio)), 0.999f);
    EXPECT_ANY_THROW(embedder.embed(temp / "missing.wav"));
    auto broken = audio;
    broken[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(embedder.embed(broken), ASRError);

    auto zero = neural::registerScriptedModel(
        "camplus-zero",
        neural::ScriptedModel::single(
            tinyModels().model->description(), [](const neural::FeatureProvider&, neural::State*) {
                return neural::FeatureMap{
                    {"embedding", neural::MultiArray::make({1, 192}, neural::ElementType::Float32)}};
            }));
    neural::writeScriptedModelFolder(temp / "Zero.mlmodelc", "camplus-zero");
    CampPlusEmbedder silent({tinyModels().preprocessor, neural::Model::load(temp / "Zero.mlmodelc")});
    EXPECT_EQ(silent.embed(audio), std::vector<float>(192, 0.0f));

    auto description = tinyModels().model->description();
    description.outputs.clear();
    auto none = neural::registerScriptedModel(
        "camplus-none",
        neural::ScriptedModel::single(description, [](const neural::FeatureProvider&, neural::State*) {
            return neural::FeatureMap{};
        }));
    neural::writeScriptedModelFolder(temp / "None.mlmodelc", "camplus-none");
    CampPlusEmbedder empty({tinyModels().preprocessor, neural::Model::load(temp / "None.mlmodelc")});
    EXPECT_EQ(failureMessage([&] { empty.embed(audio); }),
              "ASR processing failed: CAM++ produced no `embedding`");
    auto preprocessorDescription = tinyModels().preprocessor->description();
    preprocessorDescription.outputs.clear();
    auto noOutput = neural::registerScriptedModel(
        "camplus-no-features",
        neural::ScriptedModel::single(
            preprocessorDescription,
            [](const neural::FeatureProvider&, neural::State*) { return neural::FeatureMap{}; }));
    neural::writeScriptedModelFolder(temp / "NoFeatures.mlmodelc", "camplus-no-features");
    CampPlusEmbedder noFeatures({neural::Model::load(temp / "NoFeatures.mlmodelc"), tinyModels().model});
    EXPECT_EQ(failureMessage([&] { noFeatures.embed(audio); }),
              "ASR processing failed: CAM++ preprocessor produced no `features`");
}

TEST(CampPlusModels, FoldersPackagesAndMissingModels) {
    testing_support::TempDir temp;
    EXPECT_FALSE(CampPlusModels::modelsExist(temp.path()));
    EXPECT_EQ(failureMessage([&] { CampPlusModels::load(temp.path()); }),
              "ASR processing failed: CAM++ model not found: CamPlusPreprocessor");
    std::filesystem::copy(tinyFolder() / "CamPlusPlus.mlmodelc", temp / "CamPlusPlus.mlmodelc");
    EXPECT_EQ(failureMessage([&] { CampPlusModels::load(temp.path()); }),
              "ASR processing failed: CAM++ model not found: CamPlusPreprocessor");
    // Packages only: not present for the download check, yet loadable.
    testing_support::TempDir packages;
    std::filesystem::copy(tinyFolder() / "CamPlusPreprocessor.mlmodelc",
                          packages / "CamPlusPreprocessor.mlpackage");
    std::filesystem::copy(tinyFolder() / "CamPlusPlus.mlmodelc", packages / "CamPlusPlus.mlpackage");
    EXPECT_FALSE(CampPlusModels::modelsExist(packages.path()));
    const auto loaded = CampPlusModels::load(packages.path());
    EXPECT_EQ(loaded.preprocessor->configuration().computeUnits, neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(loaded.model->configuration().computeUnits, neural::ComputeUnits::cpuAndGPU);
}

TEST(CampPlusModels, DownloadsOnlyWhatIsMissingUnlessForced) {
    const std::string repo(rawValue(Repo::campPlus));
    const std::vector<std::string> files = {"CamPlusPreprocessor.mlmodelc/model.onnx",
                                            "CamPlusPlus.mlmodelc/model.onnx"};
    testing_support::NoProxyEnvironment noProxy;
    testing_support::ScopedEnv token{"HF_TOKEN", nullptr};
    testing_support::TempDir temp;
    testing_support::ScopedEnv data("XDG_DATA_HOME", temp.path().c_str());
    testing_support::FakeModelHub hub;
    for (const auto& file : files)
        hub.addFile(repo, file, {testing_support::readFile(tinyFolder() / file)});
    const auto serving = hub.start();
    testing_support::ScopedEnv registry("REGISTRY_URL", hub.url().c_str());

    int reports = 0;
    const auto embedder = CampPlusEmbedder::load([&](const DownloadProgress&) { ++reports; });
    EXPECT_GT(reports, 0);
    EXPECT_TRUE(CampPlusModels::modelsExist(CampPlusModels::modelFolder()));
    EXPECT_EQ(embedder->embed(testing_support::toneScript({{0, 0, 1}}, 1)).size(), 192u);

    hub.clearSeen();
    reports = 0;
    CampPlusModels::download(false, [&](const DownloadProgress&) { ++reports; });
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_EQ(reports, 0);
    CampPlusModels::download(true);
    EXPECT_EQ(hub.seen("/" + repo + "/resolve/main/" + files[0]).size(), 1u);
}

} // namespace
} // namespace corvenna
