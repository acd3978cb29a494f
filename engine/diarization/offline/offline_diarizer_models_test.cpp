#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/offline_diarizer_manager.h"
#include "engine/diarization/offline/offline_diarizer_models.h"
#include "engine/models/model_hub.h"
#include "platform/crypto.h"
#include "platform/log_sinks.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/temp_dir.h"
#include "testing/tiny_offline_diarizer.h"

#include <bit>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

constexpr const char* kRepo = "Harrowmere/speaker-diarization-suite-coreml";
constexpr const char* kPin = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
const std::vector<std::string> kFiles = {"Segmentation.mlmodelc/model.onnx", "FBank.mlmodelc/model.onnx",
                                         "Embedding.mlmodelc/model.onnx", "PldaRho.mlmodelc/model.onnx",
                                         "plda-parameters.json"};

std::string base64Floats(const std::vector<float>& values, std::size_t extraBytes = 0) {
    std::string bytes;
    for (const float value : values) {
        const auto word = std::bit_cast<std::uint32_t>(value);
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<char>(word >> (8 * b) & 0xFF));
    }
    bytes.append(extraBytes, '\x01');
    return platform::crypto::base64Encode(bytes);
}

std::string pldaFile(const std::string& base64) {
    return R"({"tensors": {"psi": {"data_base64": ")" + base64 + R"("}}})";
}

void writePlda(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, content);
}

TEST(OfflineDiarizerModels, PldaPsiFromTheGeneratedFile) {
    const auto psi = OfflineDiarizerModels::loadPLDAPsi(testing_support::tinyOfflineDiarizerFolder());
    ASSERT_EQ(psi.size(), 128u);
    EXPECT_NEAR(psi[0], 5.1, 1e-6);
    EXPECT_NEAR(psi[32], 5 * std::exp(-1.0) + 0.1, 1e-6);
}

TEST(OfflineDiarizerModels, PldaFileCases) {
    struct Case {
        std::string content;
        std::vector<double> psi;
        std::string error;
    };
    const std::string six = base64Floats({1.5f}, 2);
    const Case cases[] = {
        {pldaFile(base64Floats({1.5f, -2.0f})), {1.5, -2.0}, ""},
        {pldaFile(six), {1.5}, ""},                                      // the two trailing bytes are ignored
        {pldaFile(six.substr(0, 4) + "\\n" + six.substr(4)), {1.5}, ""}, // a line break is skipped
        {pldaFile(platform::crypto::base64Encode("abc")), {}, "Processing failed: PLDA psi tensor is empty"},
        {pldaFile(""), {}, "Processing failed: PLDA psi tensor is empty"},
        {R"({"tensors": {"mu": {"data_base64": "AAAA"}}})",
         {},
         "Processing failed: Failed to decode PLDA psi parameters"},
        {R"({"tensors": {"psi": {"data_base64": 12}}})",
         {},
         "Processing failed: Failed to decode PLDA psi parameters"},
        {R"({"tensors": {"psi": {"data_base64": "AAAA="}}})",
         {},
         "Processing failed: Failed to decode PLDA psi parameters"},
        {R"([1, 2])", {}, "Processing failed: Failed to decode PLDA psi parameters"},
    };
    for (const auto& c : cases) {
        testing_support::TempDir temp;
        writePlda(temp / "plda-parameters.json", c.content);
        if (c.error.empty())
            EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(temp.path()), c.psi) << c.content;
        else
            EXPECT_EQ(
                testing_support::failureMessage([&] { OfflineDiarizerModels::loadPLDAPsi(temp.path()); }),
                c.error)
                << c.content;
    }
    testing_support::TempDir notJson;
    writePlda(notJson / "plda-parameters.json", "{not json");
    EXPECT_THROW(OfflineDiarizerModels::loadPLDAPsi(notJson.path()), platform::JsonDecodeError);
}

TEST(OfflineDiarizerModels, PldaFilePlacesInOrder) {
    testing_support::TempDir temp;
    EXPECT_EQ(testing_support::failureMessage([&] { OfflineDiarizerModels::loadPLDAPsi(temp.path()); }),
              "Processing failed: PLDA parameters file not found in " + temp.path().string());
    const std::pair<std::string, float> places[] = {{"speaker-diarization-suite-offline", 4},
                                                    {"speaker-diarization-suite-coreml", 3},
                                                    {"speaker-diarization-suite", 2},
                                                    {"", 1}};
    for (const auto& [folder, value] : places) {
        writePlda(temp / folder / "plda-parameters.json", pldaFile(base64Floats({value})));
        EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(temp.path()), (std::vector<double>{value})) << folder;
    }
}

class OfflineDiarizerModelsHubTest : public ::testing::Test,
                                     protected testing_support::ModelHubTestEnvironment {
protected:
    OfflineDiarizerModelsHubTest() {
        for (const auto& file : kFiles)
            hub.addFile(kRepo, file, {readFile(testing_support::tinyOfflineDiarizerFolder() / file)}, kPin);
        startHub();
    }
    ~OfflineDiarizerModelsHubTest() override { ModelHub::setOfflineMode(false); }

    std::vector<std::string> logsDuring(const std::function<void()>& work, const std::string& category) {
        std::vector<std::string> lines;
        platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
            if (entry.category == category)
                lines.push_back(entry.message);
        });
        work();
        return lines;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& prefix) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& line) { return line.starts_with(prefix); });
    }
    // The PLDA file at its own size that is not JSON: opening the models works, reading the PLDA fails.
    static std::string brokenPlda() {
        const auto size = readFile(testing_support::tinyOfflineDiarizerFolder() / kFiles[4]).size();
        return "{" + std::string(size - 1, 'x');
    }
    std::size_t downloads(const std::string& file) {
        return hub.seen(std::string("/") + kRepo + "/resolve/" + kPin + "/" + file).size();
    }

    const std::filesystem::path models = temp / "Models";
};

TEST_F(OfflineDiarizerModelsHubTest, LoadsTheFiveFilesWithTheFilterBankOnTheProcessor) {
    OfflineDiarizerModels loaded;
    const auto lines =
        logsDuring([&] { loaded = OfflineDiarizerModels::load(models); }, "OfflineDiarizerModels");
    for (const auto& file : kFiles) {
        EXPECT_EQ(downloads(file), 1u) << file;
        EXPECT_TRUE(std::filesystem::exists(models / "speaker-diarization-suite" / file)) << file;
    }
    ASSERT_TRUE(loaded.segmentationModel && loaded.fbankModel && loaded.embeddingModel &&
                loaded.pldaRhoModel);
    EXPECT_EQ(loaded.fbankModel->configuration().computeUnits, platform::neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(loaded.segmentationModel->configuration().computeUnits, platform::neural::ComputeUnits::all);
    EXPECT_EQ(loaded.pldaPsi.size(), 128u);
    EXPECT_GT(loaded.compilationDuration, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Loading offline diarization models from " + models.string());
    EXPECT_TRUE(lines.back().starts_with("Offline diarization models ready (compile: ")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with("s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)"));

    // A second load finds everything in the cache; the compute units follow the configuration.
    hub.clearSeen();
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuAndNeuralEngine;
    const auto again =
        logsDuring([&] { OfflineDiarizerModels::load(models, configuration); }, "OfflineDiarizerModels");
    EXPECT_TRUE(again.back().ends_with("plda=.cpuAndNeuralEngine, fbank=.cpuOnly)")) << again.back();
    EXPECT_TRUE(hub.seen("/cdn/").empty());
    EXPECT_EQ(downloads("Segmentation.mlmodelc/model.onnx"), 0u);
}

TEST_F(OfflineDiarizerModelsHubTest, PrepareModelsFallsBackToAFreshDownloadOnceAndPrewarms) {
    // A good download whose installed PLDA file was damaged on disk since: the first load fails after the
    // models opened, and the manager purges the cache and loads once more.
    OfflineDiarizerModels::load(models);
    const auto installedPlda = models / "speaker-diarization-suite" / kFiles[4];
    writeFile(installedPlda, brokenPlda());
    hub.clearSeen();
    OfflineDiarizerManager manager;
    const auto lines = logsDuring([&] { manager.prepareModels(models); }, "OfflineDiarizer");
    EXPECT_TRUE(manager.hasModels());
    EXPECT_TRUE(has(lines, "Initial offline diarizer model load failed: "));
    EXPECT_TRUE(has(lines, "Attempting fallback download and compilation"));
    EXPECT_TRUE(has(lines, "Segmentation model prewarmed in "));
    EXPECT_TRUE(has(lines, "Embedding stack prewarmed in "));
    EXPECT_TRUE(has(lines, "Fallback download + compile completed in ")) << lines.back();
    for (const auto& file : kFiles)
        EXPECT_EQ(downloads(file), 1u) << file;
    EXPECT_TRUE(readFile(installedPlda) ==
                readFile(testing_support::tinyOfflineDiarizerFolder() / kFiles[4]));

    // Prepared already: nothing happens.
    hub.clearSeen();
    const auto skip = logsDuring([&] { manager.prepareModels(models); }, "OfflineDiarizer");
    EXPECT_EQ(skip, (std::vector<std::string>{"Offline diarizer models already prepared; skipping load"}));
    EXPECT_TRUE(hub.seen().empty());

    // A forced reload purges the cache and downloads everything again.
    const auto forced =
        logsDuring([&] { manager.prepareModels(models, std::nullopt, true); }, "OfflineDiarizer");
    EXPECT_TRUE(has(forced, "Offline diarizer models loaded from " + models.string()));
    for (const auto& file : kFiles)
        EXPECT_EQ(downloads(file), 1u) << file;
}

TEST_F(OfflineDiarizerModelsHubTest, BothLoadsFailingThrowsTheSecondError) {
    // The hub publishes a PLDA file that is not JSON, listed under its own digest: the fresh download is no
    // better than the first.
    hub.addFile(kRepo, kFiles[4], {brokenPlda()}, kPin);
    OfflineDiarizerManager manager;
    std::vector<std::string> lines;
    EXPECT_THROW(lines = logsDuring([&] { manager.prepareModels(models); }, "OfflineDiarizer"),
                 platform::JsonDecodeError);
    EXPECT_FALSE(manager.hasModels());
    EXPECT_EQ(downloads(kFiles[4]), 2u);
    // The hub publishes the good file again. With a forced reload on a folder without the diarizer's cache,
    // there is nothing to purge and it loads.
    hub.addFile(kRepo, kFiles[4], {readFile(testing_support::tinyOfflineDiarizerFolder() / kFiles[4])}, kPin);
    const auto fresh = temp / "Fresh";
    manager.prepareModels(fresh, std::nullopt, true);
    EXPECT_TRUE(manager.hasModels());
}

TEST_F(OfflineDiarizerModelsHubTest, ABundleMayBeBuiltFromModelsLoadedElsewhere) {
    const auto& tiny = testing_support::tinyOfflineDiarizerModels();
    const OfflineDiarizerModels bundle{
        tiny.segmentationModel, tiny.fbankModel, tiny.embeddingModel, tiny.pldaRhoModel, {}, 1.5};
    EXPECT_TRUE(bundle.pldaPsi.empty());
    EXPECT_EQ(bundle.compilationDuration, 1.5);
    EXPECT_EQ(OfflineDiarizerModels::defaultModelsDirectory(), temp / "data" / "Corvenna" / "Models");
}

} // namespace
} // namespace corvenna
