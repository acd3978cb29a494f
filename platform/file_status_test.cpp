#include "platform/file_status.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// A link is looked at itself: one that points nowhere still stands there, and one to a file is no file.
TEST(FileStatus, LooksAtALinkItselfNeverAtWhatItPointsTo) {
    TempDir dir;
    writeFile(dir / "file.wav", "RIFF");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "file.wav", dir / "link-to-file");
    std::filesystem::create_symlink(dir / "gone.wav", dir / "dangling-link");
    struct Case {
        const char* name;
        bool exists;
        bool regularFile;
    };
    for (const Case& c : {Case{"file.wav", true, true}, Case{"folder", true, false},
                          Case{"link-to-file", true, false}, Case{"dangling-link", true, false},
                          Case{"missing.wav", false, false}, Case{"missing/inside.wav", false, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entryExists(dir / c.name), c.exists);
        EXPECT_EQ(isRegularFileEntry(dir / c.name), c.regularFile);
    }
    // A path that cannot be looked at is not said to exist.
    EXPECT_FALSE(entryExists(dir / "file.wav" / "inside.wav"));
}

} // namespace
} // namespace platform
