#include "engine/foundation/audio_converter.h"
#include "engine/voice/local_vqe_error.h"
#include "engine/voice/local_vqe_manager.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/platform/audio/test_media.h"
#include "testing/test_models.h"
#include "testing/tiny_local_vqe.h"

#include <gtest/gtest.h>
#include <thread>

namespace corvenna {
namespace {

using platform::neural::Model;
using testing_support::failureMessage;
using testing_support::randomSignal;
using testing_support::tinyEnhancerOutput;

constexpr const char* kRepo = "Harrowmere/localvqe-enhancer-coreml";

LocalVqeConfig realtime() {
    return {LocalVqeVariant::v13, LocalVqeChunk::realtime16ms, platform::neural::ComputeUnits::cpuOnly};
}

TEST(LocalVqeConfig, VariantsChunksFilesAndKeys) {
    EXPECT_EQ(platform::fromString<LocalVqeVariant>("v1.3"), LocalVqeVariant::v13);
    EXPECT_EQ(platform::fromString<LocalVqeVariant>("v1.2"), LocalVqeVariant::v12);
    EXPECT_EQ(platform::fromString<LocalVqeVariant>("1.3"), std::nullopt);
    EXPECT_EQ(platform::fromString<LocalVqeVariant>("V1.3"), std::nullopt);
    EXPECT_EQ(platform::fromString<LocalVqeChunk>("16ms"), LocalVqeChunk::realtime16ms);
    EXPECT_EQ(platform::fromString<LocalVqeChunk>("256ms"), LocalVqeChunk::batch256ms);
    EXPECT_EQ(platform::fromString<LocalVqeChunk>("16MS"), std::nullopt);
    EXPECT_EQ(kAllLocalVqeVariants, (std::array{LocalVqeVariant::v13, LocalVqeVariant::v12}));
    EXPECT_EQ(kAllLocalVqeChunks, (std::array{LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms}));
    for (const auto chunk : kAllLocalVqeChunks)
        EXPECT_EQ(samplesPerCall(chunk), framesPerCall(chunk) * LocalVqeManager::hopSize);
    EXPECT_EQ(samplesPerCall(LocalVqeChunk::realtime16ms), 256);
    EXPECT_EQ(samplesPerCall(LocalVqeChunk::batch256ms), 4096);

    const auto defaults = LocalVqeConfig::defaults();
    EXPECT_EQ(defaults.variant, LocalVqeVariant::v13);
    EXPECT_EQ(defaults.chunk, LocalVqeChunk::batch256ms);
    EXPECT_EQ(defaults.computeUnits, platform::neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(defaults.modelFile(), "localvqe-v1.3-4.8M-256ms.mlmodelc");
    EXPECT_EQ(defaults.variantKey(), "v1.3-256ms");
    const LocalVqeConfig older{LocalVqeVariant::v12, LocalVqeChunk::realtime16ms,
                               platform::neural::ComputeUnits::all};
    EXPECT_EQ(older.modelFile(), "localvqe-v1.2-1.3M-16ms.mlmodelc");
    EXPECT_EQ(older.variantKey(), "v1.2-16ms");
    EXPECT_EQ(LocalVqeManager::sampleRate, 16000);
    EXPECT_EQ(LocalVqeManager::outputDelaySamples, 256);
}

TEST(LocalVqeError, Descriptions) {
    EXPECT_STREQ(LocalVqeError::modelLoadingFailed("x").what(), "Failed to load LocalVQE model: x");
    EXPECT_STREQ(LocalVqeError::lengthMismatch(3, 2).what(),
                 "LocalVQE mic (3) and reference (2) sample counts differ");
    EXPECT_STREQ(LocalVqeError::modelProcessingFailed("y").what(), "LocalVQE processing failed: y");
    EXPECT_STREQ(LocalVqeError::notInitialized().what(), "LocalVQE not initialized");
}

TEST(LocalVqeManager, WholeSignalsKeepTheirLength) {
    for (const auto& config : {LocalVqeConfig::defaults(), realtime()}) {
        LocalVqeManager manager(config, testing_support::tinyLocalVqeFolder());
        EXPECT_TRUE(manager.isAvailable());
        EXPECT_EQ(manager.config(), config);
        unsigned seed = 1;
        for (const std::size_t length : {0U, 1U, 100U, 256U, 4095U, 4096U, 4097U, 9000U}) {
            const auto mic = randomSignal(length, seed++);
            const auto reference = randomSignal(length, seed++);
            EXPECT_EQ(manager.process(mic, reference), tinyEnhancerOutput(mic, reference)) << length;
            // Calls share no state: the same call gives the same result.
            EXPECT_EQ(manager.process(mic, reference), tinyEnhancerOutput(mic, reference)) << length;
            EXPECT_EQ(manager.process(mic), mic) << length;
        }
    }
}

TEST(LocalVqeManager, UnequalLengthsAreRefused) {
    LocalVqeManager manager(LocalVqeConfig::defaults(), testing_support::tinyLocalVqeFolder());
    try {
        manager.process(std::vector<float>(3, 0.0f), std::vector<float>(2, 0.0f));
        ADD_FAILURE();
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(error.kind(), LocalVqeError::Kind::lengthMismatch);
        EXPECT_STREQ(error.what(), "LocalVQE mic (3) and reference (2) sample counts differ");
    }
}

TEST(LocalVqeManager, FilesWithAndWithoutAReference) {
    using platform::audio::test_media::run;
    testing_support::TempDir temp;
    const auto write = [&](const std::string& name, const std::vector<float>& samples, const char* rate) {
        const auto raw = temp / (name + ".f32");
        testing_support::writeFile(raw, std::string_view(reinterpret_cast<const char*>(samples.data()),
                                                         samples.size() * sizeof(float)));
        const auto file = temp / (name + ".wav");
        run({"sox", "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "16000", "-c", "1", raw.string(),
             "-r", rate, "-e", "floating-point", "-b", "32", file.string()});
        return file;
    };
    const auto mic = write("mic", randomSignal(10000, 1), "16000");
    const auto shorter = write("short", randomSignal(6000, 2), "16000");
    const auto longer = write("long", randomSignal(14000, 3), "44100");
    const AudioConverter converter;
    const auto micSamples = converter.resampleAudioFile(mic);
    LocalVqeManager manager(realtime(), testing_support::tinyLocalVqeFolder());

    EXPECT_EQ(manager.process(mic, std::nullopt), micSamples);
    for (const auto& reference : {shorter, longer}) {
        auto referenceSamples = converter.resampleAudioFile(reference);
        referenceSamples.resize(micSamples.size(), 0.0f);
        EXPECT_EQ(manager.process(mic, reference), tinyEnhancerOutput(micSamples, referenceSamples))
            << reference;
    }
    EXPECT_ANY_THROW(manager.process(temp / "missing.wav", std::nullopt));
}

TEST(LocalVqeManager, TheFolderInitializerReportsTheLocation) {
    testing_support::TempDir temp;
    const auto location = temp / "localvqe-v1.3-4.8M-256ms.mlmodelc";
    const std::string message =
        failureMessage([&] { LocalVqeManager(LocalVqeConfig::defaults(), temp.path()); });
    EXPECT_TRUE(message.starts_with("Failed to load LocalVQE model: " + location.string() + ": ")) << message;
    EXPECT_GT(message.size(), ("Failed to load LocalVQE model: " + location.string() + ": ").size());
    EXPECT_THROW(LocalVqeManager(LocalVqeConfig::defaults(), temp.path()), LocalVqeError);
}

TEST(LocalVqeManager, AGivenModelIsCheckedWhenAStreamIsMade) {
    LocalVqeManager unfit(realtime(), Model::load(testing_support::onnxTestModel("localvqe_mic512")));
    EXPECT_TRUE(unfit.isAvailable());
    EXPECT_EQ(failureMessage([&] { unfit.makeStream(); }),
              "Failed to load LocalVQE model: model consumes 512 samples per call, expected 256");
    EXPECT_EQ(failureMessage([&] { unfit.process(std::vector<float>(10, 0.0f)); }),
              "Failed to load LocalVQE model: model consumes 512 samples per call, expected 256");

    LocalVqeManager none(realtime(), std::shared_ptr<Model>());
    EXPECT_FALSE(none.isAvailable());
    EXPECT_EQ(failureMessage([&] { none.makeStream(); }), "LocalVQE not initialized");
    EXPECT_EQ(failureMessage([&] { none.process(std::vector<float>(10, 0.0f)); }),
              "LocalVQE not initialized");
}

TEST(LocalVqeManager, StreamsAreIndependent) {
    LocalVqeManager manager(realtime(), testing_support::tinyLocalVqeFolder());
    const auto first = manager.makeStream();
    const auto second = manager.makeStream();
    EXPECT_EQ(first->samplesPerCall(), 256);
    const auto a = randomSignal(1000, 1);
    const auto b = randomSignal(1000, 2);
    const auto zeros = std::vector<float>(1000, 0.0f);
    auto outA = first->enhance(a, zeros);
    auto outB = second->enhance(b, zeros);
    const auto restA = first->flush();
    const auto restB = second->flush();
    outA.insert(outA.end(), restA.begin(), restA.end());
    outB.insert(outB.end(), restB.begin(), restB.end());
    EXPECT_EQ(outA, a);
    EXPECT_EQ(outB, b);
}

TEST(LocalVqeManager, WholeSignalCallsFromSeveralThreadsAtOnce) {
    LocalVqeManager manager(realtime(), testing_support::tinyLocalVqeFolder());
    std::vector<std::vector<float>> mics, outputs(4);
    for (unsigned i = 0; i < 4; ++i)
        mics.push_back(randomSignal(30000 + i, i));
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < 4; ++i)
            threads.emplace_back([&, i] { outputs[i] = manager.process(mics[i]); });
    }
    EXPECT_EQ(outputs, mics);
}

class LocalVqeManagerHub : public ::testing::Test {
protected:
    LocalVqeManagerHub() {
        environment.serveFolder(kRepo, testing_support::tinyLocalVqeFolder());
        // The other generation's files are there too; only the configuration's file is fetched.
        for (const char* file :
             {"localvqe-v1.2-1.3M-16ms.mlmodelc/model.onnx", "localvqe-v1.2-1.3M-256ms.mlmodelc/model.onnx"})
            environment.hub().addFile(kRepo, file, {std::string(1000, 'x')});
        environment.start();
    }
    std::size_t transfers(const std::string& file) const {
        return environment.downloads(kRepo, file + "/model.onnx");
    }

    testing_support::ModelHubEnvironment environment;
};

TEST_F(LocalVqeManagerHub, DownloadsOnlyTheConfigurationsFile) {
    testing_support::LogRecorder log;
    LocalVqeManager manager;
    EXPECT_EQ(manager.process(std::vector<float>(100, 0.25f)), std::vector<float>(100, 0.25f));
    EXPECT_EQ(transfers("localvqe-v1.3-4.8M-256ms.mlmodelc"), 1U);
    EXPECT_EQ(environment.transfers(), 1U);
    const auto lines = log.messages("LocalVqeManager");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].starts_with("LocalVQE v1.3/256ms loaded in ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("s")) << lines[0];

    LocalVqeManager other(realtime());
    EXPECT_EQ(transfers("localvqe-v1.3-4.8M-16ms.mlmodelc"), 1U);
    EXPECT_EQ(environment.transfers(), 2U);
    EXPECT_TRUE(std::filesystem::exists(environment.modelsRoot() / "localvqe-enhancer" /
                                        "localvqe-v1.3-4.8M-16ms.mlmodelc"));
}

TEST_F(LocalVqeManagerHub, ATruncatedModelIsPurgedAndFetchedOnce) {
    { LocalVqeManager first; }
    const auto file =
        environment.modelsRoot() / "localvqe-enhancer" / "localvqe-v1.3-4.8M-256ms.mlmodelc" / "model.onnx";
    const auto content = testing_support::readFile(file);
    testing_support::writeFile(file, content.substr(0, content.size() - 10));
    environment.hub().clearSeen();
    LocalVqeManager manager;
    EXPECT_EQ(transfers("localvqe-v1.3-4.8M-256ms.mlmodelc"), 1U);
    EXPECT_EQ(testing_support::readFile(file), content);
}

} // namespace
} // namespace corvenna
