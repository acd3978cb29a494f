#include "engine/models/ml_model_configuration_utils.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;
using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(MLModelConfigurationUtils, DefaultConfigurationAllowsLowPrecisionAccumulation) {
    for (const auto units : {ComputeUnits::cpuOnly, ComputeUnits::cpuAndGPU, ComputeUnits::all,
                             ComputeUnits::cpuAndNeuralEngine}) {
        const auto configuration = MLModelConfigurationUtils::defaultConfiguration(units);
        EXPECT_EQ(configuration.computeUnits, units);
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
        EXPECT_FALSE(configuration.functionName.has_value());
    }
}

TEST(MLModelConfigurationUtils, ModelsLiveUnderTheDataFolder) {
    TempDir temp;
    ScopedEnv data("XDG_DATA_HOME", temp.path().c_str());
    const auto root = temp / "Corvenna" / "Models";
    struct Case {
        std::optional<Repo> repo;
        std::filesystem::path folder;
    };
    const Case cases[] = {
        {std::nullopt, root},
        {Repo::vad, root / "voice-activity"},
        {Repo::lseendAmi, root / "ls-eend" / "ami"}, // a family folder with one folder per variant
    };
    for (const auto& c : cases)
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(c.repo), c.folder);
    EXPECT_FALSE(std::filesystem::exists(root)); // only the path is built

    ScopedEnv noData("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(),
              "/home/someone/.local/share/Corvenna/Models");
}

TEST(MLModelConfigurationUtils, CompatPredictionForwardsInputsAndOptions) {
    TempDir temp;
    using namespace platform::neural;
    ModelDescription description;
    description.inputs = {FeatureDescription::multiArray("x", {2}, ElementType::Float32)};
    description.outputs = {FeatureDescription::multiArray("y", {2}, ElementType::Float32)};
    const auto registration = registerScriptedModel(
        "negate", ScriptedModel::single(description, [](const FeatureProvider& in, State*) {
            auto y = MultiArray::make({2}, ElementType::Float32);
            for (std::int64_t i = 0; i < 2; ++i)
                y->setValue(i, -in.multiArray("x")->value(i));
            return FeatureMap{{"y", y}};
        }));
    writeScriptedModelFolder(temp / "Negate.mlmodelc", registration.name());
    const auto model = Model::load(temp / "Negate.mlmodelc",
                                   MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuOnly));

    auto x = MultiArray::make({2}, ElementType::Float32);
    x->setValue(0, 1);
    x->setValue(1, -2);
    PredictionOptions options;
    options.outputBackings["y"] = MultiArray::make({2}, ElementType::Float32);
    const auto out = compatPrediction(*model, DictionaryFeatureProvider({{"x", x}}), options);
    EXPECT_EQ(out.multiArray("y"), options.outputBackings["y"]);
    EXPECT_EQ(floatValues(*out.multiArray("y")), (std::vector<float>{-1, 2}));
    EXPECT_THROW(compatPrediction(*model, DictionaryFeatureProvider()), PredictionError);
    EXPECT_TRUE(registration.loads().at(0).allowLowPrecisionAccumulationOnGPU);
}

} // namespace
} // namespace corvenna
