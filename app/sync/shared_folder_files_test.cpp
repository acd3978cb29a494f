#include "app/library/app_error.h"
#include "app/sync/shared_folder_files.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

namespace vellorquin {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

class SharedFolderFilesTest : public ::testing::Test {
protected:
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    testing_support::TempDir dir;
    std::filesystem::path current = dir / "current.json";
    std::filesystem::path previous = dir / "previous.json";
    SharedFolderFiles files{std::chrono::milliseconds(50)};
};

TEST_F(SharedFolderFilesTest, ReplacingKeepsTheReplacedFileAsThePreviousCopy) {
    EXPECT_EQ(files.replace(current, "first", std::nullopt, previous), SharedFolderFiles::Replaced::saved);
    EXPECT_EQ(readFile(current), "first");
    EXPECT_EQ(files.replace(current, "second", "first", previous), SharedFolderFiles::Replaced::saved);
    EXPECT_EQ(readFile(current), "second");
    EXPECT_EQ(readFile(previous), "first");
    EXPECT_EQ(names(), (std::vector<std::string>{"current.json", "previous.json"}));
}

TEST_F(SharedFolderFilesTest, AFilePutInPlaceByAnotherWriterStaysAndNoTemporaryIsLeft) {
    struct Case {
        const char* what;
        std::optional<std::string> there;    // the current file's bytes now
        std::optional<std::string> expected; // what was read before
    } cases[] = {
        {"created after it was seen missing", "theirs", std::nullopt},
        {"replaced after it was read (found after the exchange)", "theirs", "what was read"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(current);
        if (c.there)
            writeFile(current, *c.there);
        EXPECT_EQ(files.replace(current, "mine", c.expected, previous), SharedFolderFiles::Replaced::conflict)
            << c.what;
        EXPECT_EQ(readFile(current), *c.there) << c.what;
        EXPECT_EQ(names(), std::vector<std::string>{"current.json"}) << c.what << ": our temporary is gone";
    }
    std::filesystem::remove(current);
    EXPECT_EQ(files.replace(current, "mine", "what was read", previous),
              SharedFolderFiles::Replaced::conflict)
        << "the file went away";
    EXPECT_TRUE(names().empty());
}

TEST_F(SharedFolderFilesTest, CreatingNeverReplacesAnything) {
    files.create(dir / "copy.json", "one");
    EXPECT_THROW(files.create(dir / "copy.json", "two"), platform::SystemError);
    EXPECT_EQ(readFile(dir / "copy.json"), "one");
    EXPECT_EQ(names(), std::vector<std::string>{"copy.json"});
    EXPECT_THROW(files.create(dir / "gone" / "copy.json", "two"), platform::SystemError);
}

TEST_F(SharedFolderFilesTest, AFolderLockedByAnotherWriterIsWaitedForThenRefused) {
    platform::FileDescriptor other(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    bool ran = false;
    try {
        files.coordinatedWrite(dir.path(), [&] { ran = true; });
        ADD_FAILURE();
    } catch (const AppError& error) {
        EXPECT_STREQ(error.what(), "The shared file could not be coordinated.");
    }
    EXPECT_FALSE(ran);
    other.reset();
    files.coordinatedWrite(dir.path(), [&] { ran = true; });
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace vellorquin
