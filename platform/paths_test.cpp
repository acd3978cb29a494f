#include "platform/paths.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace platform::paths {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(Paths, StandardizedRemovesDotsRepeatedAndTrailingSlashes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"/a/b/", "/a/b"}, {"/a/./b", "/a/b"}, {"/a/../b", "/b"}, {"//a//b", "/a/b"},
                 {"/..", "/"},      {"/", "/"},         {"/a/b/..", "/a"}};
    for (const auto& c : cases)
        EXPECT_EQ(standardized(c.in), c.out) << c.in;
}

TEST(Paths, XdgFoldersComeFromTheEnvironmentOrHome) {
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(libraryFolder(), "/home/someone/.local/share/Vellorquin");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "relative/is/ignored");
        EXPECT_EQ(dataHome(), "/home/someone/.local/share");
    }
    ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(libraryFolder(), "/data/Vellorquin");
}

TEST(Paths, ExpandingTildeReplacesOnlyALeadingHomeReference) {
    struct Case {
        const char* home;
        const char* in;
        const char* out;
    } cases[] = {
        {"/home/someone", "~", "/home/someone"},
        {"/home/someone", "~/bin/whisper-cli", "/home/someone/bin/whisper-cli"},
        {"/home/someone/", "~/models", "/home/someone/models"},
        {"/", "~/models", "/models"},
        {"/home/someone", "~root/models", "/root/models"},
        {"/home/someone", "~no-such-user-lumaret/models", "~no-such-user-lumaret/models"},
        {"/home/someone", "/usr/bin/~", "/usr/bin/~"},
        {"/home/someone", "models/~/x", "models/~/x"},
        {"/home/someone", "", ""},
    };
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(expandingTilde(c.in), c.out) << c.home << " " << c.in;
    }
}

TEST(Paths, TemporaryFolderIsPrivateAndThisRunsOwn) {
    TempDir dir;
    ScopedEnv cache("XDG_CACHE_HOME", dir.path().c_str());
    const auto folder = temporaryFolder();
    EXPECT_EQ(folder.parent_path(), dir.path() / "Vellorquin" / "Temporary");
    EXPECT_EQ(sharedTemporaryFolder(), folder.parent_path());
    EXPECT_EQ(testing_support::fileMode(folder.parent_path()), 0700u);
    EXPECT_EQ(testing_support::fileMode(folder), 0700u);
    EXPECT_EQ(temporaryFolder(), folder) << "one folder for the whole run";
    std::filesystem::remove(folder);
    EXPECT_NE(temporaryFolder(), folder) << "made anew once gone";
}

} // namespace
} // namespace platform::paths
