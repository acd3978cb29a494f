#include "engine/diarization/end_to_end/nemotron3_models.h"
#include "engine/models/repo.h"
#include "platform/log_sinks.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace neural = platform::neural;
using testing_support::failureMessage;

std::filesystem::path tinyFolder() {
    return testing_support::onnxTestModel("nemotron3");
}

Nemotron3Config splitFast() {
    return Nemotron3Config(9, 0, 4, 40, 264, 40, "Nemotron3DiarizerFastSplit.mlmodelc", true);
}

// A copy of the tiny folder to change.
std::filesystem::path copyOfTiny(const testing_support::TempDir& temp) {
    std::filesystem::copy(tinyFolder(), temp / "models", std::filesystem::copy_options::recursive);
    return temp / "models";
}

TEST(Nemotron3Models, LoadsFromAFolderAndRunsBothModes) {
    const auto mono =
        Nemotron3Models::load(Nemotron3Config::fast(), tinyFolder(), neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(mono.silenceEmbedding(), std::vector<float>(512, -1.0f));
    EXPECT_FALSE(mono.preEncodeProjection());
    const auto split = Nemotron3Models::load(splitFast(), tinyFolder(), neural::ComputeUnits::cpuOnly);
    ASSERT_TRUE(split.preEncodeProjection());
    EXPECT_EQ(split.preEncodeProjection()->size(), 1024u * 512);

    Nemotron3StreamingState state(Nemotron3Config::fast());
    state.fifoLength = 2;
    for (int j = 0; j < 8; ++j)
        state.fifo[static_cast<std::size_t>(512 + 8 * 2 + j)] = 9.0f; // FIFO row 1 is speaker 3
    std::vector<float> chunk(104 * 128, 0.0f);
    for (int frame = 0; frame < 104; ++frame) {
        chunk[static_cast<std::size_t>(frame * 128 + 41)] =
            chunk[static_cast<std::size_t>(frame * 128 + 42)] = 12.0f;
    }
    const auto a = mono.run(chunk, 104, state, Nemotron3Config::fast());
    const auto b = split.runSplit(chunk, 104, state, splitFast());
    EXPECT_EQ(a.chunkLength, 13);
    EXPECT_EQ(b.chunkLength, 13);
    ASSERT_EQ(a.predictions.size(), 317u * 8);
    ASSERT_EQ(a.highResPredictions.size(), 2536u * 8);
    ASSERT_EQ(a.chunkEmbeddings.size(), 13u * 512);
    for (std::size_t i = 0; i < a.predictions.size(); ++i)
        ASSERT_NEAR(a.predictions[i], b.predictions[i], 1e-5) << i;
    for (std::size_t i = 0; i < a.highResPredictions.size(); ++i)
        ASSERT_NEAR(a.highResPredictions[i], b.highResPredictions[i], 1e-5) << i;
    for (std::size_t i = 0; i < a.chunkEmbeddings.size(); ++i)
        ASSERT_NEAR(a.chunkEmbeddings[i], b.chunkEmbeddings[i], 1e-3) << i;
    // Speaker 3 arrives first (FIFO row 1): column 0; speaker 1 (the chunk) column 1; zeros after the 15
    // rows.
    EXPECT_GT(a.predictions[1 * 8 + 0], 0.99f);
    EXPECT_GT(a.predictions[5 * 8 + 1], 0.99f);
    EXPECT_EQ(a.predictions[15 * 8 + 1], 0.0f);
    EXPECT_GT(a.highResPredictions[(5 * 8 + 3) * 8 + 1], 0.99f);

    for (const auto& [length, frames] : {std::pair{1, 1}, {8, 1}, {9, 2}})
        EXPECT_EQ(mono.run(chunk, length, state, Nemotron3Config::fast()).chunkLength, frames);
    EXPECT_EQ(failureMessage([&] { mono.runSplit(chunk, 104, state, Nemotron3Config::fast()); }),
              "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
}

TEST(Nemotron3Models, WeightFileChecks) {
    struct Case {
        std::string file;
        std::size_t bytes;
        Nemotron3Config config;
        std::string message;
    };
    const Case cases[] = {
        {"learnable_sil_emb.bin", 2047, Nemotron3Config::fast(),
         "Failed to load Nemotron 3 diarization model: learnable_sil_emb.bin has 511 floats, expected 512"},
        {"learnable_sil_emb.bin", 2050, Nemotron3Config::fast(), ""},
        {"pre_encode_proj_t.bin", 2097148, splitFast(),
         "Failed to load Nemotron 3 diarization model: Split-graph mode requires pre_encode_proj_t.bin "
         "([1024,512] "
         "fp32) in "},
    };
    for (const auto& c : cases) {
        testing_support::TempDir temp;
        const auto folder = copyOfTiny(temp);
        std::filesystem::resize_file(folder / c.file, c.bytes);
        const auto message =
            failureMessage([&] { Nemotron3Models::load(c.config, folder, neural::ComputeUnits::cpuOnly); });
        if (c.message.empty())
            EXPECT_EQ(message, "") << c.file;
        else
            EXPECT_TRUE(message.starts_with(c.message)) << message;
    }
    testing_support::TempDir temp;
    const auto folder = copyOfTiny(temp);
    std::filesystem::remove(folder / "learnable_sil_emb.bin");
    EXPECT_EQ(failureMessage([&] {
                  Nemotron3Models::load(Nemotron3Config::fast(), folder, neural::ComputeUnits::cpuOnly);
              }),
              "Failed to load Nemotron 3 diarization model: Missing learnable_sil_emb.bin in " +
                  folder.string());
}

TEST(Nemotron3Models, PackagesAndMissingModels) {
    testing_support::TempDir temp;
    const auto folder = copyOfTiny(temp);
    const auto compiled = folder / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc";
    std::filesystem::rename(compiled, folder / "monolithic/v2/Nemotron3Diarizer_fast.mlpackage");
    EXPECT_NO_THROW(Nemotron3Models::load(Nemotron3Config::fast(), folder, neural::ComputeUnits::cpuOnly));
    std::filesystem::remove_all(folder / "monolithic/v2/Nemotron3Diarizer_fast.mlpackage");
    EXPECT_EQ(failureMessage([&] {
                  Nemotron3Models::load(Nemotron3Config::fast(), folder, neural::ComputeUnits::cpuOnly);
              }),
              "Failed to load Nemotron 3 diarization model: Neither Nemotron3Diarizer_fast.mlmodelc nor its "
              ".mlpackage found at " +
                  (folder / "monolithic/v2").string());
}

TEST(Nemotron3Models, RejectedBackingsAreDroppedAfterOneWarning) {
    testing_support::TempDir temp;
    const auto real =
        testing_support::loadTinyModel(tinyFolder() / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc");
    auto description = real->description();
    for (auto& output : description.outputs) {
        if (output.name == "speaker_preds")
            output.multiArrayConstraint->shape = {1, 316, 8}; // the backing of 317 rows does not fit
    }
    auto registration = neural::registerScriptedModel(
        "nemotron3-picky", neural::ScriptedModel::single(
                               description, [real](const neural::FeatureProvider& inputs, neural::State*) {
                                   return real->prediction(inputs).features();
                               }));
    std::filesystem::create_directories(temp / "monolithic/v2");
    neural::writeScriptedModelFolder(temp / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc",
                                     "nemotron3-picky");
    std::filesystem::copy(tinyFolder() / "learnable_sil_emb.bin", temp / "learnable_sil_emb.bin");
    const auto models =
        Nemotron3Models::load(Nemotron3Config::fast(), temp.path(), neural::ComputeUnits::cpuOnly);
    std::vector<std::string> warnings;
    platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category == "Nemotron3Models" && entry.type == platform::log_sinks::SystemLogType::error)
            warnings.push_back(entry.message);
    });
    const Nemotron3StreamingState state(Nemotron3Config::fast());
    const std::vector<float> chunk(104 * 128, 0.0f);
    EXPECT_EQ(models.run(chunk, 104, state, Nemotron3Config::fast()).predictions.size(), 317u * 8);
    EXPECT_EQ(models.run(chunk, 104, state, Nemotron3Config::fast()).predictions.size(), 317u * 8);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Output backings rejected (")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("); retrying without them"));
}

class Nemotron3ModelsHubTest : public ::testing::Test {
protected:
    Nemotron3ModelsHubTest() {
        for (const auto* file : {"monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/model.onnx",
                                 "learnable_sil_emb.bin", "pre_encode_proj_t.bin"})
            hub.addFile(repo, file, {testing_support::readFile(tinyFolder() / file)});
        serving_ = hub.start();
        registry.emplace("REGISTRY_URL", hub.url().c_str());
    }
    std::size_t downloads(const std::string& file) {
        return hub.seen("/" + repo + "/resolve/main/" + file).size();
    }

    const std::string repo{remotePath(Repo::nemotron3Diarization)};
    testing_support::NoProxyEnvironment noProxy;
    testing_support::ScopedEnv token{"HF_TOKEN", nullptr};
    testing_support::TempDir temp;
    testing_support::FakeModelHub hub;
    std::optional<testing_support::ScopedEnv> registry;
    const std::filesystem::path cache = temp / "Models" / folderName(Repo::nemotron3Diarization);
    testing_support::LocalHttpServer::Serving serving_; // last: stops serving before the data goes
};

TEST_F(Nemotron3ModelsHubTest, DownloadsOnceWritesTheMarkerAndReplacesAStaleCache) {
    Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast(), temp / "Models",
                                         neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(downloads("monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/model.onnx"), 1u);
    EXPECT_EQ(downloads("learnable_sil_emb.bin"), 1u);
    EXPECT_EQ(downloads("pre_encode_proj_t.bin"), 0u);
    EXPECT_EQ(testing_support::readFile(cache / ".corvenna-nemotron3-weights"), "ga-2026-09-23\n");

    hub.clearSeen();
    testing_support::writeFile(cache / ".corvenna-nemotron3-weights", "ga-2026-09-23  \n");
    Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast(), temp / "Models",
                                         neural::ComputeUnits::cpuOnly);
    EXPECT_TRUE(hub.seen("/" + repo + "/resolve/").empty());

    std::vector<std::string> lines;
    platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category == "Nemotron3Models")
            lines.push_back(entry.message);
    });
    testing_support::writeFile(cache / "leftover.txt", "old");
    testing_support::writeFile(cache / ".corvenna-nemotron3-weights", "beta-1\n");
    Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast(), temp / "Models",
                                         neural::ComputeUnits::cpuOnly);
    EXPECT_FALSE(std::filesystem::exists(cache / "leftover.txt"));
    EXPECT_EQ(lines.front(), "Cached Nemotron 3 models are from beta-1; replacing with ga-2026-09-23.");
    std::filesystem::remove(cache / ".corvenna-nemotron3-weights");
    lines.clear();
    Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast(), temp / "Models",
                                         neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(lines.front(),
              "Cached Nemotron 3 models are from an earlier release; replacing with ga-2026-09-23.");
}

TEST_F(Nemotron3ModelsHubTest, ALoneMissingWeightFileIsFetchedByItself) {
    Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast(), temp / "Models",
                                         neural::ComputeUnits::cpuOnly);
    std::filesystem::remove(cache / "learnable_sil_emb.bin");
    hub.clearSeen();
    Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast(), temp / "Models",
                                         neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(downloads("learnable_sil_emb.bin"), 1u);
    EXPECT_EQ(downloads("monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/model.onnx"), 0u);
    EXPECT_EQ(downloads("pre_encode_proj_t.bin"), 0u);
    EXPECT_TRUE(std::filesystem::exists(cache / "learnable_sil_emb.bin"));
}

} // namespace
} // namespace corvenna
