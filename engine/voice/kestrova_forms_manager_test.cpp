#include "engine/voice/kestrova_forms_error.h"
#include "engine/voice/kestrova_forms_manager.h"
#include "platform/paths.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/model_hub_environment.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using platform::neural::ComputeUnits;
using platform::neural::Model;
using testing_support::failureMessage;
using Options = std::vector<std::string>;

constexpr const char* kRepo = "Harrowmere/kestrova-forms-coreml";
constexpr const char* kModel = "kestrova_forms_fp16_options32.mlmodelc/model.onnx";

fs::path tinyModel() {
    return testing_support::onnxTestModel("kestrova-forms/kestrova_forms_fp16_options32.mlmodelc");
}

std::shared_ptr<Model> model(std::string_view name) {
    return Model::load(testing_support::onnxTestModel(name));
}

platform::Url fileUrl(const fs::path& path) {
    return *platform::Url::parse("file://" + platform::percentEncode(path.string(), "/"));
}

TEST(KestrovaFormsManager, ScoresTheOptionsOnTheRealPath) {
    KestrovaFormsManager manager(Model::load(tinyModel()));
    const Options options{"ab", "a", "z"};
    const auto result = manager.score("ab", options);
    EXPECT_EQ(result.selectedIndex, 0);
    EXPECT_EQ(result.selectedOption, "ab");
    EXPECT_EQ(result.logits, (std::vector<float>{2, 1, 0}));
    EXPECT_EQ(result.probabilities, (std::vector<float>{0.66524094f, 0.24472848f, 0.09003057f}));
    EXPECT_EQ(result.rawProbabilities.size(), 3U);
    EXPECT_NEAR(result.rawProbabilities[0], 0.66524094f, 1e-6);
    EXPECT_FALSE(result.contextWasTruncated);
    EXPECT_TRUE(result.truncatedOptionIndices.empty());

    // A long option is cut for the model but returned whole.
    const std::string context = "the quick brown fox " + std::string(300, 'q');
    const Options long_{"zzz", "quick brown " + std::string(100, 'x'), "jj"};
    const auto cut = manager.score(context, long_);
    EXPECT_EQ(cut.selectedIndex, 1);
    EXPECT_EQ(cut.selectedOption, long_[1]);
    EXPECT_TRUE(cut.contextWasTruncated);
    EXPECT_EQ(cut.truncatedOptionIndices, std::vector<std::int64_t>{1});
}

TEST(KestrovaFormsManager, RefusesModelsThatDoNotFit) {
    struct Case {
        const char* model;
        const char* message;
    };
    const Case cases[] = {
        {"kestrova_forms_fourth_input", "Invalid KESTROVA-FORMS model: Unexpected input names"},
        {"kestrova_forms_no_mask", "Invalid KESTROVA-FORMS model: Unexpected input names"},
        {"kestrova_forms_logits33", "Invalid KESTROVA-FORMS model: Unexpected shape or type for logits"},
        {"fsmn-voice-activity/FsmnVad.mlmodelc", "Invalid KESTROVA-FORMS model: Unexpected input names"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureMessage([&] { KestrovaFormsManager manager(model(c.model)); }), c.message)
            << c.model;
}

TEST(KestrovaFormsManager, ChecksEveryPrediction) {
    const Options options{"ab", "a", "z"};
    KestrovaFormsManager nan(model("kestrova_forms_nan_unused"));
    EXPECT_EQ(failureMessage([&] { nan.score("ab", options); }),
              "Invalid KESTROVA-FORMS output: Model outputs contain a nonfinite value");
    // Declared [1, 32], but 31 values at run time.
    KestrovaFormsManager shortLogits(model("kestrova_forms_short_logits"));
    try {
        shortLogits.score("ab", options);
        ADD_FAILURE();
    } catch (const KestrovaFormsError& error) {
        EXPECT_EQ(error, KestrovaFormsError::invalidOutput("logits must be float32 [1, 32]"));
    }
}

TEST(KestrovaFormsManager, BadInputAndCancellation) {
    KestrovaFormsManager manager(Model::load(tinyModel()));
    EXPECT_EQ(failureMessage([&] { manager.score("", Options{"one"}); }),
              "KESTROVA-FORMS requires a nonempty context.");
    EXPECT_EQ(failureMessage([&] {
                  manager.score("c", Options{"a", "", "b"});
              }),
              "KESTROVA-FORMS option 1 is empty.");
    std::stop_source stop;
    stop.request_stop();
    // Cancellation comes first, even for invalid input.
    EXPECT_THROW(manager.score("", Options{}, stop.get_token()), platform::CancellationError);
    EXPECT_THROW(manager.score("ab", Options{"a", "b"}, stop.get_token()), platform::CancellationError);
}

class KestrovaFormsLocalLoad : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (temp / "cache").c_str()};
};

TEST_F(KestrovaFormsLocalLoad, CompiledModelsAndPackagesWithOrWithoutLinks) {
    const Options options{"ab", "a", "z"};
    EXPECT_EQ(KestrovaFormsManager::load(fileUrl(tinyModel()), ComputeUnits::cpuOnly)
                  ->score("ab", options)
                  .selectedIndex,
              0);

    // A package whose model file is a link into a shared store, in a folder whose name needs escaping.
    const auto folder = temp / "my models";
    fs::create_directories(folder / "store");
    fs::copy_file(tinyModel() / "model.onnx", folder / "store" / "blob");
    fs::create_directories(folder / "Linked.mlpackage");
    fs::create_symlink(folder / "store" / "blob", folder / "Linked.mlpackage" / "model.onnx");
    const auto linked =
        KestrovaFormsManager::load(fileUrl(folder / "Linked.mlpackage"), ComputeUnits::cpuOnly);
    EXPECT_EQ(linked->score("ab", options).selectedOption, "ab");
    // Neither the copy nor the compiled model is left behind.
    EXPECT_EQ(testing_support::entryCount(platform::paths::temporaryFolder()), 0U);

    fs::copy(tinyModel(), folder / "Plain.mlpackage");
    EXPECT_EQ(KestrovaFormsManager::load(fileUrl(folder / "Plain.mlpackage"), ComputeUnits::all)
                  ->score("ab", options)
                  .selectedIndex,
              0);
    EXPECT_EQ(testing_support::entryCount(platform::paths::temporaryFolder()), 0U);
}

TEST_F(KestrovaFormsLocalLoad, RefusedAddressesAndBrokenPackages) {
    struct Case {
        std::string url;
        std::string message;
    };
    const Case cases[] = {
        {"https://example.com/model.mlpackage", "Invalid KESTROVA-FORMS model: A local file URL is required"},
        {"file:///models/model.MLPACKAGE",
         "Invalid KESTROVA-FORMS model: Expected a .mlpackage or .mlmodelc URL"},
        {"file:///models/model.onnx", "Invalid KESTROVA-FORMS model: Expected a .mlpackage or .mlmodelc URL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureMessage(
                      [&] { KestrovaFormsManager::load(*platform::Url::parse(c.url), ComputeUnits::all); }),
                  c.message);

    // A package that fails to compile leaves no copy.
    fs::create_directories(temp / "Broken.mlpackage");
    testing_support::writeFile(temp / "blob", "not a model");
    fs::create_symlink(temp / "blob", temp / "Broken.mlpackage" / "model.onnx");
    EXPECT_ANY_THROW(KestrovaFormsManager::load(fileUrl(temp / "Broken.mlpackage"), ComputeUnits::all));
    EXPECT_EQ(testing_support::entryCount(platform::paths::temporaryFolder()), 0U);
    // A dangling link inside: the file system's error, and no copy.
    fs::remove(temp / "blob");
    EXPECT_THROW(KestrovaFormsManager::load(fileUrl(temp / "Broken.mlpackage"), ComputeUnits::all),
                 fs::filesystem_error);
    EXPECT_EQ(testing_support::entryCount(platform::paths::temporaryFolder()), 0U);
    // A package that holds a wrong model is refused by validation, and nothing stays.
    fs::copy(testing_support::onnxTestModel("kestrova_forms_logits33"), temp / "Wrong.mlpackage");
    EXPECT_EQ(failureMessage(
                  [&] { KestrovaFormsManager::load(fileUrl(temp / "Wrong.mlpackage"), ComputeUnits::all); }),
              "Invalid KESTROVA-FORMS model: Unexpected shape or type for logits");
    EXPECT_EQ(testing_support::entryCount(platform::paths::temporaryFolder()), 0U);
}

class KestrovaFormsHub : public ::testing::Test {
protected:
    KestrovaFormsHub() {
        environment.serveFolder(kRepo, testing_support::onnxTestModel("kestrova-forms"));
        environment.start();
    }

    testing_support::ModelHubEnvironment environment;
};

TEST_F(KestrovaFormsHub, DownloadsOnceIntoTheModelsRoot) {
    const auto manager = KestrovaFormsManager::load(std::nullopt, ComputeUnits::cpuOnly);
    EXPECT_EQ(manager->score("ab", Options{"ab", "z"}).selectedIndex, 0);
    EXPECT_EQ(environment.downloads(kRepo, kModel), 1U);
    EXPECT_TRUE(fs::exists(environment.modelsRoot() / "kestrova-forms" / kModel));
    KestrovaFormsManager::load(environment.modelsRoot(), ComputeUnits::cpuOnly);
    EXPECT_EQ(environment.downloads(kRepo, kModel), 1U);
}

TEST_F(KestrovaFormsHub, ATruncatedModelIsPurgedAndFetchedOnce) {
    const auto root = environment.temp() / "root";
    KestrovaFormsManager::load(root, ComputeUnits::cpuOnly);
    const auto file = root / "kestrova-forms" / kModel;
    const auto content = testing_support::readFile(file);
    testing_support::writeFile(file, content.substr(0, 40));
    environment.hub().clearSeen();
    const auto manager = KestrovaFormsManager::load(root, ComputeUnits::cpuOnly);
    EXPECT_EQ(environment.downloads(kRepo, kModel), 1U);
    EXPECT_EQ(testing_support::readFile(file), content);
}

} // namespace
} // namespace corvenna
