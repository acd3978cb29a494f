#include "platform/paths.h"
#include "platform/subprocess.h"
#include "testing/build_paths.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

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

// Runs of the probe make their temporary folders as a run of the program does: one is killed outright (a
// crash leaves what it was working on), one goes on. A start removes only the ended run's folder, with links
// in it removed and never followed; the running copy's, this process's own and whatever else the shared
// folder holds stay. A run that ends normally leaves an empty folder, which the next start removes too.
TEST(Paths, AStartRemovesTheTemporaryFoldersOfRunsThatEndedOnly) {
    TempDir dir;
    ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
    const auto startRun = [&] {
        SpawnOptions options;
        options.executable = testing_support::build_paths::kLifetimeProbe;
        options.arguments = {"temporary-folder"};
        options.environment = currentEnvironment();
        options.environment["XDG_CACHE_HOME"] = (dir / "cache").string();
        options.standardInput = Redirect::pipe();
        options.standardOutput = Redirect::pipe();
        return std::make_unique<Subprocess>(options);
    };
    const auto folderOf = [](Subprocess& run) {
        return std::filesystem::path(run.readLine(4096, testing_support::kHangLimit).bytes);
    };
    const auto crashed = startRun();
    const auto running = startRun();
    const std::filesystem::path crashedFolder = folderOf(*crashed);
    const std::filesystem::path runningFolder = folderOf(*running);
    ASSERT_EQ(crashedFolder.parent_path(), sharedTemporaryFolder());
    ASSERT_EQ(runningFolder.parent_path(), sharedTemporaryFolder());
    ASSERT_NE(crashedFolder, runningFolder);

    std::filesystem::create_directories(dir / "outside");
    std::filesystem::create_directories(crashedFolder / "transcription");
    testing_support::writeFile(dir / "outside" / "kept.txt", "kept");
    testing_support::writeFile(crashedFolder / "input.wav", "audio");
    testing_support::writeFile(crashedFolder / "transcription" / "chunk-0.wav", "audio");
    std::filesystem::create_directory_symlink(dir / "outside", crashedFolder / "folder-link");
    std::filesystem::create_symlink(dir / "outside" / "kept.txt",
                                    crashedFolder / "transcription" / "file-link");
    testing_support::writeFile(runningFolder / "preview-1.wav", "audio");
    testing_support::writeFile(temporaryFolder() / "own.wav", "audio");
    testing_support::writeFile(sharedTemporaryFolder() / "lumaret.socket", "");
    // A link named like a run's folder is no run's folder.
    std::filesystem::create_directory_symlink(dir / "outside", sharedTemporaryFolder() / "run-link");

    crashed->kill();
    crashed->wait();
    removeAbandonedTemporaryFolders();
    EXPECT_FALSE(std::filesystem::exists(crashedFolder));
    EXPECT_EQ(testing_support::readFile(dir / "outside" / "kept.txt"), "kept");
    EXPECT_TRUE(std::filesystem::exists(runningFolder / "preview-1.wav"));
    EXPECT_TRUE(std::filesystem::exists(temporaryFolder() / "own.wav"));
    EXPECT_TRUE(std::filesystem::exists(sharedTemporaryFolder() / "lumaret.socket"));
    EXPECT_TRUE(std::filesystem::is_symlink(sharedTemporaryFolder() / "run-link"));

    std::filesystem::remove(runningFolder / "preview-1.wav");
    running->closeStandardInput();
    EXPECT_TRUE(running->wait().succeeded());
    removeAbandonedTemporaryFolders();
    EXPECT_FALSE(std::filesystem::exists(runningFolder));
}

} // namespace
} // namespace platform::paths
