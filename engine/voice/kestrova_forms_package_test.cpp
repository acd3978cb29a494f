#include "engine/voice/kestrova_forms_error.h"
#include "engine/voice/kestrova_forms_package.h"
#include "platform/paths.h"
#include "testing/failure_message.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

class KestrovaFormsPackageTest : public ::testing::Test {
protected:
    KestrovaFormsPackageTest() {
        fs::create_directories(temp / "pkg.mlpackage" / "Data" / "weights");
        writeFile(temp / "pkg.mlpackage" / "Manifest.json", "manifest");
        writeFile(temp / "pkg.mlpackage" / ".hidden", "hidden");
        writeFile(temp / "pkg.mlpackage" / "Data" / "model.onnx", "model");
        fs::create_directories(temp / "store");
        writeFile(temp / "store" / "blob", "weights from the store");
    }
    fs::path package() const { return temp / "pkg.mlpackage"; }

    testing_support::TempDir temp;
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (temp / "cache").c_str()};
};

TEST_F(KestrovaFormsPackageTest, APackageWithoutLinksIsUsedWhereItIs) {
    const auto prepared = KestrovaFormsPackage::prepare(package());
    EXPECT_EQ(prepared.url, fs::canonical(package()));
    EXPECT_FALSE(prepared.temporaryDirectory);
    prepared.cleanup();
    EXPECT_TRUE(fs::exists(package() / "Manifest.json"));

    // Named through a link with another name, it is the resolved target, not a copy.
    fs::create_directory_symlink(package(), temp / "cache-entry-3f2a");
    const auto viaLink = KestrovaFormsPackage::prepare(temp / "cache-entry-3f2a");
    EXPECT_EQ(viaLink.url, fs::canonical(package()));
    EXPECT_FALSE(viaLink.temporaryDirectory);
}

TEST_F(KestrovaFormsPackageTest, LinkedFilesAndFoldersBecomeCopies) {
    fs::create_symlink(temp / "store" / "blob", package() / "Data" / "weights" / "weight.bin");
    fs::create_directory_symlink(temp / "store", package() / "Data" / "shared");
    fs::create_directory_symlink(temp / "store", package() / "Data" / "weights" / "again");
    const auto prepared = KestrovaFormsPackage::prepare(package());
    ASSERT_TRUE(prepared.temporaryDirectory);
    EXPECT_EQ(prepared.temporaryDirectory->parent_path(), platform::paths::temporaryFolder());
    EXPECT_EQ(prepared.url, *prepared.temporaryDirectory / "pkg.mlpackage");
    const auto& copy = prepared.url;
    EXPECT_EQ(readFile(copy / "Manifest.json"), "manifest");
    EXPECT_EQ(readFile(copy / ".hidden"), "hidden");
    EXPECT_EQ(readFile(copy / "Data" / "model.onnx"), "model");
    EXPECT_FALSE(fs::is_symlink(copy / "Data" / "weights" / "weight.bin"));
    EXPECT_EQ(readFile(copy / "Data" / "weights" / "weight.bin"), "weights from the store");
    // The same target reached through two links is copied twice.
    EXPECT_FALSE(fs::is_symlink(copy / "Data" / "shared"));
    EXPECT_EQ(readFile(copy / "Data" / "shared" / "blob"), "weights from the store");
    EXPECT_EQ(readFile(copy / "Data" / "weights" / "again" / "blob"), "weights from the store");

    prepared.cleanup();
    EXPECT_FALSE(fs::exists(*prepared.temporaryDirectory));
    EXPECT_EQ(testing_support::entryCount(platform::paths::temporaryFolder()), 0U);
    prepared.cleanup();
}

TEST_F(KestrovaFormsPackageTest, TheCopyKeepsTheNameTheCallerGave) {
    fs::create_symlink(temp / "store" / "blob", package() / "weight.bin");
    fs::create_directory_symlink(package(), temp / "model.mlpackage");
    const auto prepared = KestrovaFormsPackage::prepare(temp / "model.mlpackage");
    EXPECT_EQ(prepared.url.filename(), "model.mlpackage");
    EXPECT_EQ(readFile(prepared.url / "weight.bin"), "weights from the store");
    prepared.cleanup();
}

TEST_F(KestrovaFormsPackageTest, ACycleIsRefusedAndLeavesNothing) {
    fs::create_directory_symlink(package(), package() / "Data" / "weights" / "loop");
    try {
        KestrovaFormsPackage::prepare(package());
        ADD_FAILURE();
    } catch (const KestrovaFormsError& error) {
        EXPECT_EQ(error, KestrovaFormsError::invalidModel("Package contains a symbolic-link cycle"));
        EXPECT_STREQ(error.what(), "Invalid KESTROVA-FORMS model: Package contains a symbolic-link cycle");
    }
    EXPECT_EQ(testing_support::entryCount(platform::paths::temporaryFolder()), 0U);

    fs::remove(package() / "Data" / "weights" / "loop");
    fs::create_directory_symlink(package() / "Data", package() / "Data" / "weights" / "up");
    EXPECT_THROW(KestrovaFormsPackage::prepare(package()), KestrovaFormsError);
    EXPECT_EQ(testing_support::entryCount(platform::paths::temporaryFolder()), 0U);
}

TEST_F(KestrovaFormsPackageTest, ADanglingLinkFailsWithTheFileSystemsErrorAndLeavesNothing) {
    fs::create_symlink(temp / "store" / "gone", package() / "weight.bin");
    EXPECT_THROW(KestrovaFormsPackage::prepare(package()), fs::filesystem_error);
    EXPECT_EQ(testing_support::entryCount(platform::paths::temporaryFolder()), 0U);
}

} // namespace
} // namespace corvenna
