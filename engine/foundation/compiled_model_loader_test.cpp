#include "engine/foundation/compiled_model_loader.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(CompiledModelLoader, TheCompiledFolderWinsThenThePackageThenNothing) {
    testing_support::TempDir temp;
    testing_support::ScopedEnv cache("XDG_CACHE_HOME", (temp / "cache").c_str());
    std::filesystem::create_directories(temp / "models");
    EXPECT_EQ(loadModelByBaseName(temp / "models", "tiny", {}), nullptr);

    std::filesystem::copy(testing_support::onnxTestModel("tiny"), temp / "models" / "tiny.mlpackage");
    const auto fromPackage = loadModelByBaseName(temp / "models", "tiny", {});
    ASSERT_NE(fromPackage, nullptr);
    EXPECT_EQ(fromPackage->folder().filename(), "tiny.mlmodelc");
    // The compiled copy is gone once the model is loaded; the model still predicts.
    EXPECT_EQ(testing_support::entryCount(platform::paths::temporaryFolder()), 0U);
    const auto x = platform::neural::MultiArray::make({1, 16}, platform::neural::ElementType::Float32);
    EXPECT_EQ(fromPackage->prediction(platform::neural::DictionaryFeatureProvider({{"x", x}}))
                  .multiArray("y")
                  ->value(0),
              1.0);

    std::filesystem::copy(testing_support::onnxTestModel("tiny"), temp / "models" / "tiny.mlmodelc");
    const auto compiled = loadModelByBaseName(temp / "models", "tiny", {});
    ASSERT_NE(compiled, nullptr);
    EXPECT_EQ(compiled->folder(), temp / "models" / "tiny.mlmodelc");
}

TEST(CompiledModelLoader, ABrokenPackageFailsAndLeavesNoCompiledCopy) {
    testing_support::TempDir temp;
    testing_support::ScopedEnv cache("XDG_CACHE_HOME", (temp / "cache").c_str());
    std::filesystem::create_directories(temp / "broken.mlpackage");
    testing_support::writeFile(temp / "broken.mlpackage" / "model.onnx", "not a model");
    EXPECT_ANY_THROW(loadCompiledPackage(temp / "broken.mlpackage", {}));
    EXPECT_EQ(testing_support::entryCount(platform::paths::temporaryFolder()), 0U);
}

} // namespace
} // namespace corvenna
