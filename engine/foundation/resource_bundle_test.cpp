#include "engine/foundation/resource_bundle.h"
#include "platform/resources.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace corvenna {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(ResourceBundle, FindsFilesOfTheCorvennaFolderOnly) {
    TempDir temp;
    const auto bundle = temp / "corvenna";
    std::filesystem::create_directories(bundle / "folder.json");
    testing_support::writeFile(bundle / "data.json", "{}");
    testing_support::writeFile(bundle / "plain", "x");
    testing_support::writeFile(temp / "outside.json", "{}");
    ScopedEnv resources(std::string(platform::Resources::kOverrideVariable), temp.path().c_str());

    EXPECT_EQ(ResourceBundle::folder(), bundle);
    EXPECT_EQ(ResourceBundle::url("data", "json"), bundle / "data.json");
    EXPECT_EQ(ResourceBundle::url("plain", ""), bundle / "plain");
    EXPECT_EQ(ResourceBundle::url("missing", "json"), std::nullopt);
    EXPECT_EQ(ResourceBundle::url("folder", "json"), std::nullopt); // not a regular file
    EXPECT_EQ(ResourceBundle::url("outside", "json"), std::nullopt);
    EXPECT_EQ(ResourceBundle::url("", "json"), std::nullopt);
}

TEST(ResourceBundle, TheBuildTreeHoldsTheLibrarysBundle) {
    ScopedEnv resources(std::string(platform::Resources::kOverrideVariable), nullptr);
    const auto bundle = ResourceBundle::folder();
    ASSERT_TRUE(bundle.has_value()) << "tests run from the build tree";
    EXPECT_EQ(bundle->filename(), "corvenna");
    EXPECT_TRUE(ResourceBundle::url("luxtts_en_us_g2p_aux", "json").has_value());
}

} // namespace
} // namespace corvenna
