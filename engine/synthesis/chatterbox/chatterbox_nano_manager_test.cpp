#include "engine/models/repo.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_manager.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/safetensors_writer.h"
#include "testing/tiny_chatterbox.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using ::testing::Contains;
using testing_support::spelledTokens;
using Capacity = ChatterboxNanoOutputCapacity;

constexpr const char* kRepo = "Harrowmere/chatterbox-nano-coreml";
const std::vector<std::string> auxFiles{"tables/tables.safetensors", "tables/voice-default.safetensors",
                                        "tokenizer/vocab.json", "tokenizer/merges.txt",
                                        "tokenizer/added_tokens.json"};

class ChatterboxNanoManagerHub : public ::testing::Test {
protected:
    ChatterboxNanoManagerHub() {
        environment.serveFolder(kRepo, testing_support::tinyChatterboxNanoFolder());
        environment.start();
    }
    std::filesystem::path cacheRoot() const { return environment.temp() / "cache"; }
    std::filesystem::path folder() const { return cacheRoot() / folderName(Repo::chatterboxNano); }
    // The folder with the standard model files and the auxiliary files only.
    void copyStandardSet() const {
        const auto set = testing_support::tinyChatterboxNanoFolder();
        std::filesystem::create_directories(folder());
        for (const auto* name :
             {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
              "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc", "tables", "tokenizer"})
            std::filesystem::copy(set / name, folder() / name, std::filesystem::copy_options::recursive);
    }
    std::size_t auxRequests() const {
        std::size_t count = 0;
        for (const auto& name : auxFiles)
            count += environment.downloads(kRepo, name);
        return count;
    }

    testing_support::ModelHubEnvironment environment;
};

TEST_F(ChatterboxNanoManagerHub, AnExtendedManagerDownloadsItsFilesThenAStandardOneFindsEverything) {
    copyStandardSet();
    testing_support::LogRecorder log;
    ChatterboxNanoManager extended(Capacity::extended, cacheRoot());
    extended.initialize();
    EXPECT_THAT(log.messages("ChatterboxNanoModels"),
                Contains("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026"));
    EXPECT_EQ(environment.downloads(kRepo, "FlowMean-N1000-fp16.mlmodelc/model.onnx"), 1U);
    EXPECT_EQ(environment.downloads(kRepo, "HiFT-T2000-fp16.mlmodelc/model.onnx"), 1U);
    EXPECT_EQ(auxRequests(), 0U);
    EXPECT_THAT(log.messages("ChatterboxNanoManager"),
                Contains("Chatterbox Nano models ready (extended capacity)"));
    EXPECT_EQ(spelledTokens(extended.synthesize("abc").samples),
              (std::vector<std::int64_t>{11, 12, 1, 4299, 4299, 4299}));

    environment.hub().clearSeen();
    ChatterboxNanoManager standard(Capacity::standard, cacheRoot());
    standard.initialize();
    EXPECT_THAT(log.messages("ChatterboxNanoModels"),
                Contains("Chatterbox Nano assets found in cache at " + folder().string()));
    EXPECT_THAT(log.messages("ChatterboxNanoManager"),
                Contains("Chatterbox Nano models ready (standard capacity)"));
    EXPECT_TRUE(environment.hub().seen().empty());
}

TEST_F(ChatterboxNanoManagerHub, TablesThatFailTheDimensionChecksAreFetchedAgainWithTheOtherAuxiliaryFiles) {
    copyStandardSet();
    using testing_support::SafetensorsTensor;
    std::ofstream(folder() / "tables/tables.safetensors", std::ios::binary | std::ios::trunc)
        << testing_support::safetensorsFile(
               {SafetensorsTensor("text_emb", "F32", {1, 768}, std::string(768 * 4, '\0')),
                SafetensorsTensor("speech_emb", "F32", {1, 768}, std::string(768 * 4, '\0'))});
    testing_support::LogRecorder log;
    ChatterboxNanoManager(Capacity::standard, cacheRoot()).initialize();
    EXPECT_THAT(
        log.messages("ChatterboxNanoModels"),
        Contains("Aux assets failed to load (Chatterbox asset is malformed: tables dimensions mismatch); "
                 "re-fetching"));
    for (const auto& name : auxFiles)
        EXPECT_EQ(environment.downloads(kRepo, name), 1U) << name;
    EXPECT_EQ(environment.downloads(kRepo, "T3Nano-Prefill-T512-M1536-fp16.mlmodelc/model.onnx"), 0U);
}

} // namespace
} // namespace corvenna
