#include "platform/file_removal.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

TEST(FileRemoval, RemovesAFileAndSaysNothingWhenItIsAlreadyGone) {
    TempDir dir;
    writeFile(dir / "leftover.wav", "RIFF");
    removeIgnoringErrors(dir / "leftover.wav");
    EXPECT_FALSE(std::filesystem::exists(dir / "leftover.wav"));
    removeIgnoringErrors(dir / "leftover.wav");
    removeIgnoringErrors(dir / "missing" / "leftover.wav");
    removeIgnoringErrors({});
}

TEST(FileRemoval, RemovesALinkAndNotWhatItPointsAt) {
    TempDir dir;
    writeFile(dir / "kept.txt", "kept");
    std::filesystem::create_symlink(dir / "kept.txt", dir / "link");
    removeIgnoringErrors(dir / "link");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(testing_support::readFile(dir / "kept.txt"), "kept");
}

TEST(FileRemoval, LeavesAFolderThatStillHoldsFilesUnlessAllIsAsked) {
    TempDir dir;
    std::filesystem::create_directories(dir / "work" / "chunks");
    writeFile(dir / "work" / "chunks" / "0.wav", "RIFF");
    removeIgnoringErrors(dir / "work");
    EXPECT_TRUE(std::filesystem::exists(dir / "work" / "chunks" / "0.wav"));
    removeAllIgnoringErrors(dir / "work");
    EXPECT_FALSE(std::filesystem::exists(dir / "work"));
    removeAllIgnoringErrors(dir / "work");
}

} // namespace
} // namespace platform
