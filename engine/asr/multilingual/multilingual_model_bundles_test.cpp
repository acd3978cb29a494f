#include "engine/asr/multilingual/multilingual_model_bundles.h"
#include "engine/foundation/asr_error.h"
#include "platform/paths.h"
#include "testing/log_recorder.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;
using platform::neural::ElementType;
using platform::neural::FeatureDescription;

constexpr const char* kCategory = "MultilingualBundlesTest";

std::filesystem::path setModel(const std::string& name) {
    return testing_support::onnxTestModel("multilingual_decoding") / (name + ".mlmodelc");
}

void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

std::size_t entriesIn(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::exists(folder, error))
        return 0;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

class MultilingualModelBundlesTest : public ::testing::Test {
protected:
    testing_support::TempDir dir_;
    // Compiled copies go to the per-user temporary folder below this cache home.
    testing_support::ScopedEnv cacheHome_{"XDG_CACHE_HOME", (dir_ / "cache").c_str()};
    const std::filesystem::path temporary_ = platform::paths::temporaryFolder();
    const AppLogger logger_{kCategory};
};

TEST_F(MultilingualModelBundlesTest, ComputeUnitOverrides) {
    struct Case {
        const char* value; // null: unset
        std::optional<ComputeUnits> units;
        const char* message;
    };
    const std::vector<Case> cases{
        {nullptr, std::nullopt, nullptr},
        {"cpu_and_gpu", ComputeUnits::cpuAndGPU, "CORVENNA_DECODER_CU=CPU_AND_GPU \u2192 MLComputeUnits.1"},
        {"CPU", ComputeUnits::cpuOnly, "CORVENNA_DECODER_CU=CPU \u2192 MLComputeUnits.0"},
        {"Cpu_Only", ComputeUnits::cpuOnly, "CORVENNA_DECODER_CU=CPU_ONLY \u2192 MLComputeUnits.0"},
        {"all", ComputeUnits::all, "CORVENNA_DECODER_CU=ALL \u2192 MLComputeUnits.2"},
        {"CPU_AND_NE", ComputeUnits::cpuAndNeuralEngine,
         "CORVENNA_DECODER_CU=CPU_AND_NE \u2192 MLComputeUnits.3"},
        {"GPU", std::nullopt, "Unknown value for CORVENNA_DECODER_CU: GPU; ignoring"},
        {"ALL ", std::nullopt, "Unknown value for CORVENNA_DECODER_CU: ALL ; ignoring"},
        {"", std::nullopt, "Unknown value for CORVENNA_DECODER_CU: ; ignoring"},
    };
    platform::neural::ModelConfiguration base;
    base.computeUnits = ComputeUnits::cpuAndNeuralEngine;
    base.allowLowPrecisionAccumulationOnGPU = true;
    base.threadCount = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        testing_support::ScopedEnv variable("CORVENNA_DECODER_CU", c.value);
        testing_support::LogRecorder log;
        const auto configuration =
            MultilingualModelBundles::computeUnitOverride("CORVENNA_DECODER_CU", base, logger_);
        if (c.units) {
            EXPECT_EQ(configuration.computeUnits, *c.units);
            // Only the compute units are set; how this process runs a model stays.
            EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
            EXPECT_EQ(configuration.threadCount, 1);
        } else {
            EXPECT_EQ(configuration.computeUnits, ComputeUnits::cpuAndNeuralEngine);
            EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
        }
        const auto messages = log.messages(kCategory);
        if (c.message) {
            EXPECT_EQ(messages, std::vector<std::string>{c.message});
            const auto entries = log.entries();
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.back().type == platform::log_sinks::SystemLogType::error, !c.units);
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}

TEST_F(MultilingualModelBundlesTest, ACompiledBundleIsPreferredAndAPackageIsCompiledOnceBesideIt) {
    const auto folder = dir_ / "set";
    copyFolder(setModel("encoder"), folder / "encoder.mlmodelc");
    copyFolder(setModel("encoder"), folder / "encoder.mlpackage");
    copyFolder(setModel("decoder"), folder / "decoder.mlpackage");
    {
        testing_support::LogRecorder log;
        const auto located = MultilingualModelBundles::locateModelBundle(folder, "encoder.mlmodelc",
                                                                         "encoder.mlpackage", logger_);
        EXPECT_EQ(located.bundle, folder / "encoder.mlmodelc");
        EXPECT_FALSE(located.temporaryFolder);
        EXPECT_TRUE(log.messages(kCategory).empty());
    }
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        testing_support::LogRecorder log;
        const auto model = MultilingualModelBundles::loadModelBundle(folder, "decoder", {}, logger_);
        ASSERT_TRUE(model);
        EXPECT_NE(model->description().output("h_out"), nullptr);
        EXPECT_TRUE(std::filesystem::exists(folder / "decoder.mlmodelc" / "model.onnx"));
        EXPECT_EQ(
            log.messages(kCategory),
            load == 0
                ? std::vector<std::string>{"Compiling decoder.mlpackage to .mlmodelc (first run only)..."}
                : std::vector<std::string>{});
        EXPECT_EQ(entriesIn(temporary_), 0U); // nothing of the compilation is left behind
    }
    try {
        MultilingualModelBundles::locateModelBundle(folder, "joint.mlmodelc", "joint.mlpackage", logger_);
        FAIL() << "located a missing model";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.detail(), "Could not find joint.mlmodelc or joint.mlpackage in " + folder.string());
    }
}

TEST(MultilingualModelBundles, ACompiledCopyIsKeptBesideItsPackageFromAnotherFilesystem) {
    // The compiler's temporary folder on the memory filesystem, when there is one, and the model folder in
    // the usual temporary folder: the compiled copy is copied across rather than renamed.
    std::error_code error;
    const bool shm = std::filesystem::is_directory("/dev/shm", error);
    std::optional<testing_support::TempDir> cache;
    {
        testing_support::ScopedEnv tmp("TMPDIR", shm ? "/dev/shm" : nullptr);
        cache.emplace();
    }
    testing_support::TempDir dir;
    testing_support::ScopedEnv cacheHome("XDG_CACHE_HOME", cache->path().c_str());
    copyFolder(setModel("joint"), dir / "set" / "joint.mlpackage");
    const AppLogger logger{kCategory};
    testing_support::LogRecorder log;
    const auto model = MultilingualModelBundles::loadModelBundle(dir / "set", "joint", {}, logger);
    ASSERT_TRUE(model);
    EXPECT_TRUE(std::filesystem::exists(dir / "set" / "joint.mlmodelc" / "model.onnx"));
    EXPECT_EQ(entriesIn(dir / "set"), 2U); // nothing half-copied stays beside them
    EXPECT_EQ(entriesIn(platform::paths::temporaryFolder()), 0U);
    EXPECT_TRUE(log.startingWith(kCategory, "Could not cache").empty());
}

TEST_F(MultilingualModelBundlesTest, APackageThatDoesNotCompilePassesTheCompilerError) {
    const auto folder = dir_ / "set";
    std::filesystem::create_directories(folder / "joint.mlpackage");
    EXPECT_THROW(MultilingualModelBundles::loadModelBundle(folder, "joint", {}, logger_),
                 platform::neural::NoRuntimeError);
    EXPECT_FALSE(std::filesystem::exists(folder / "joint.mlmodelc"));
}

TEST_F(MultilingualModelBundlesTest, OutputBackingsLeaveLoopBackAndFlexibleOutputsToTheRuntime) {
    EXPECT_FALSE(MultilingualModelBundles::makePredictionOptions(nullptr));
    const auto decoder = testing_support::loadTinyModel(setModel("decoder"));
    const auto options = MultilingualModelBundles::makePredictionOptions(decoder.get());
    ASSERT_TRUE(options);
    EXPECT_EQ(options->outputBackings.size(), 1U);
    EXPECT_EQ(options->outputBackings.at("decoder_out")->shape(), (platform::neural::Shape{1, 640, 1}));

    // Descriptions alone decide; these models are never run.
    const auto describe = [&](const std::string& name, std::vector<FeatureDescription> outputs) {
        platform::neural::ModelDescription description;
        description.inputs = {FeatureDescription::multiArray("x", {1}, ElementType::Float32)};
        description.outputs = std::move(outputs);
        auto registration = platform::neural::registerScriptedModel(
            name, platform::neural::ScriptedModel::single(
                      description, [](const auto&, auto*) { return platform::neural::FeatureMap{}; }));
        platform::neural::writeScriptedModelFolder(dir_ / (name + ".mlmodelc"), name);
        return std::pair{std::move(registration), platform::neural::Model::load(dir_ / (name + ".mlmodelc"))};
    };
    std::vector<FeatureDescription> loopBacks;
    for (const auto& name : MultilingualModelBundles::loopbackOutputNames())
        loopBacks.push_back(FeatureDescription::multiArray(name, {1, 4}, ElementType::Float32));
    EXPECT_EQ(loopBacks.size(), 6U);
    const auto [onlyLoopBacks, loopBackModel] = describe("bundles-loop-backs", loopBacks);
    EXPECT_FALSE(MultilingualModelBundles::makePredictionOptions(loopBackModel.get()));

    const auto [mixed, mixedModel] = describe(
        "bundles-mixed", {FeatureDescription::multiArray("flexible", {1, 0, 4}, ElementType::Float32),
                          FeatureDescription::multiArray("negative", {-1, 4}, ElementType::Float32),
                          FeatureDescription::multiArray("logits", {1, 4}, ElementType::Float16)});
    const auto mixedOptions = MultilingualModelBundles::makePredictionOptions(mixedModel.get());
    ASSERT_TRUE(mixedOptions);
    ASSERT_EQ(mixedOptions->outputBackings.size(), 1U);
    EXPECT_EQ(mixedOptions->outputBackings.at("logits")->type(), ElementType::Float16);
}

} // namespace
} // namespace corvenna
