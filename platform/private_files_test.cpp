#include "platform/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/error.h"
#include "testing/temp_dir.h"

namespace platform::private_files {
namespace {

using testing_support::fileMode;
using testing_support::readFile;
using testing_support::TempDir;

std::size_t entryCount(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

TEST(PrivateFiles, CreatesFoldersWithOwnerOnlyAccess) {
    TempDir dir;
    createDirectories(dir / "a/b/c");
    EXPECT_EQ(fileMode(dir / "a"), 0700u);
    EXPECT_EQ(fileMode(dir / "a/b/c"), 0700u);
    testing_support::writeFile(dir / "file", "x");
    EXPECT_THROW(createDirectories(dir / "file"), Error);
}

TEST(PrivateFiles, AtomicWriteReplacesTheFileWithAPrivateOneAndLeavesNothingElse) {
    TempDir dir;
    testing_support::writeFile(dir / "state.json", "old");
    ::chmod((dir / "state.json").c_str(), 0644);
    writeAtomically(dir / "state.json", "new");
    EXPECT_EQ(readFile(dir / "state.json"), "new");
    EXPECT_EQ(fileMode(dir / "state.json"), 0600u);
    EXPECT_EQ(entryCount(dir.path()), 1u);
}

TEST(PrivateFiles, FailedAtomicWriteKeepsTheOldFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "target"); // renaming a file over a folder fails
    EXPECT_THROW(writeAtomically(dir / "target", "x"), Error);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target"));
    EXPECT_EQ(entryCount(dir.path()), 1u);
}

TEST(PrivateFiles, RequireOwnedDirectoryRefusesLinksAndFiles) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    testing_support::writeFile(dir / "file", "x");
    EXPECT_NO_THROW(requireOwnedDirectory(dir / "real"));
    EXPECT_THROW(requireOwnedDirectory(dir / "link"), Error);
    EXPECT_THROW(requireOwnedDirectory(dir / "file"), Error);
}

TEST(PrivateFiles, MoveFileAcrossFilesystemsCopiesFlushesAndRenames) {
    TempDir dir;
    struct stat here {}, shm {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 || here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second filesystem to move across";
    }
    char pattern[] = "/dev/shm/lumaret-move-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path other(pattern);
    testing_support::writeFile(other / "recording.wav", "RIFF....");
    moveFile(other / "recording.wav", dir / "moved.wav");
    EXPECT_EQ(readFile(dir / "moved.wav"), "RIFF....");
    EXPECT_EQ(fileMode(dir / "moved.wav"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(other / "recording.wav"));
    EXPECT_EQ(entryCount(dir.path()), 1u);
    std::filesystem::remove_all(other);
}

} // namespace
} // namespace platform::private_files
