#include "engine/foundation/tts_cache_directory.h"
#include "platform/error.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::fileMode;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(TtsCacheDirectory, CreatesTheFolderWithItsParents) {
    TempDir dir;
    ScopedEnv cache("XDG_CACHE_HOME", (dir / "deep" / "cache").c_str());
    const auto folder = TtsCacheDirectory::ensure();
    EXPECT_EQ(folder, dir / "deep" / "cache" / "corvenna");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(fileMode(folder), 0700U);
}

TEST(TtsCacheDirectory, LeavesAnExistingFolderAsItIs) {
    TempDir dir;
    ScopedEnv cache("XDG_CACHE_HOME", dir.path().c_str());
    std::filesystem::create_directory(dir / "corvenna");
    std::filesystem::permissions(dir / "corvenna", std::filesystem::perms(0755));
    writeFile(dir / "corvenna" / "lexicon.json", "{}");

    EXPECT_EQ(TtsCacheDirectory::ensure(), dir / "corvenna");
    EXPECT_EQ(fileMode(dir / "corvenna"), 0755U);
    EXPECT_TRUE(std::filesystem::exists(dir / "corvenna" / "lexicon.json"));
}

TEST(TtsCacheDirectory, DefaultsToDotCacheInTheHomeFolder) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(TtsCacheDirectory::ensure(), dir / ".cache" / "corvenna");
    EXPECT_TRUE(std::filesystem::is_directory(dir / ".cache" / "corvenna"));
}

TEST(TtsCacheDirectory, AFailedCreationIsThrown) {
    TempDir dir;
    writeFile(dir / "file", "not a folder");
    ScopedEnv cache("XDG_CACHE_HOME", (dir / "file").c_str());
    EXPECT_THROW(TtsCacheDirectory::ensure(), platform::Error);
}

} // namespace
} // namespace corvenna
