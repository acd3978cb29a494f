#include "engine/diarization/chunked/diarizer_models.h"
#include "engine/models/model_hub.h"
#include "engine/models/repo.h"
#include "testing/fake_model_hub.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace neural = platform::neural;

std::filesystem::path tinyFolder() {
    return testing_support::onnxTestModel("chunked_diarizer");
}

TEST(DiarizerModels, NamesFoldersAndConfigurations) {
    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (ModelNameSet{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
    testing_support::TempDir temp;
    testing_support::ScopedEnv data("XDG_DATA_HOME", temp.path().c_str());
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory(),
              temp / "Corvenna" / "Models" / folderName(Repo::diarizer));
    EXPECT_EQ(DiarizerModels::defaultConfiguration(true).computeUnits,
              neural::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(DiarizerModels::defaultConfiguration(false).computeUnits, neural::ComputeUnits::all);
    {
        testing_support::ScopedEnv ci("CI", "1");
        EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits,
                  neural::ComputeUnits::cpuAndNeuralEngine);
    }
    testing_support::ScopedEnv noCi("CI", nullptr);
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, neural::ComputeUnits::all);
}

TEST(DiarizerModels, LocalModels) {
    neural::ModelConfiguration configuration;
    configuration.computeUnits = neural::ComputeUnits::cpuOnly;
    const auto models = DiarizerModels::load(tinyFolder() / "pyannote_segmentation.mlmodelc",
                                             tinyFolder() / "wespeaker_v2.mlmodelc", configuration);
    EXPECT_TRUE(models.segmentationModel && models.embeddingModel);
    EXPECT_GT(models.compilationDuration, 0);
    testing_support::TempDir temp;
    EXPECT_THROW(DiarizerModels::load(temp / "missing.mlmodelc", tinyFolder() / "wespeaker_v2.mlmodelc"),
                 neural::ModelLoadError);
}

TEST(DiarizerModels, FetchesIntoTheRepositoryFolderAndRecoversOnce) {
    const std::string repo(rawValue(Repo::diarizer));
    const std::string revision(corvenna::revision(Repo::diarizer));
    const std::vector<std::string> files = {"pyannote_segmentation.mlmodelc/model.onnx",
                                            "wespeaker_v2.mlmodelc/model.onnx"};
    testing_support::NoProxyEnvironment noProxy;
    testing_support::ScopedEnv token{"HF_TOKEN", nullptr};
    testing_support::TempDir temp;
    testing_support::FakeModelHub hub;
    for (const auto& file : files)
        hub.addFile(repo, file, {testing_support::readFile(tinyFolder() / file)}, revision);
    const auto serving = hub.start();
    testing_support::ScopedEnv registry("REGISTRY_URL", hub.url().c_str());
    neural::ModelConfiguration configuration;
    configuration.computeUnits = neural::ComputeUnits::cpuOnly;
    const auto fetches = [&](const std::string& file) {
        return hub.seen("/" + repo + "/resolve/" + revision + "/" + file).size();
    };
    const auto installed = temp / "Models" / folderName(Repo::diarizer);
    DiarizerModels::download(temp / "Models" / "anything", configuration);
    for (const auto& file : files)
        EXPECT_EQ(fetches(file), 1u) << file;

    // The installed segmentation model is damaged on disk (same size): one purge, one more download.
    const auto size = testing_support::readFile(installed / files[0]).size();
    testing_support::writeFile(installed / files[0], std::string(size, 'x'));
    hub.clearSeen();
    const auto models = DiarizerModels::download(temp / "Models" / "anything", configuration);
    EXPECT_TRUE(models.segmentationModel && models.embeddingModel);
    for (const auto& file : files) {
        EXPECT_TRUE(testing_support::readFile(installed / file) ==
                    testing_support::readFile(tinyFolder() / file))
            << file;
        EXPECT_EQ(fetches(file), 1u) << file;
    }
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, neural::ComputeUnits::cpuOnly);
}

} // namespace
} // namespace corvenna
