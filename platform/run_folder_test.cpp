#include "platform/paths.h"
#include "platform/run_folder.h"
#include "platform/subprocess.h"
#include "testing/build_paths.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Runs, when set, after each folder this process makes: the instant between a run's making its folder and its
// locking it, in which a start that takes up ended runs may find the folder.
std::atomic<std::function<void(const std::filesystem::path&)>*> afterMkdir{nullptr};

extern "C" int mkdir(const char* path, mode_t mode) {
    static const auto real = reinterpret_cast<int (*)(const char*, mode_t)>(::dlsym(RTLD_NEXT, "mkdir"));
    const int made = real(path, mode);
    if (made == 0)
        if (auto* hook = afterMkdir.load())
            (*hook)(path);
    return made;
}

namespace platform::run_folder {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

std::vector<std::filesystem::path> pathsOf(const std::vector<EndedRun>& runs) {
    std::vector<std::filesystem::path> paths;
    for (const EndedRun& run : runs)
        paths.push_back(run.path());
    return paths;
}

// Runs of the probe make their temporary folders as a run of the program does: one is killed outright (a
// crash leaves what it was working on), one goes on. A start takes up only the ended run's folder, as it was,
// and holds it so that no other start takes it too; removed, its links go and are never followed. The running
// copy's folder, this process's own and whatever else the shared folder holds stay. A run that ends normally
// leaves a folder that the next start takes up too.
TEST(RunFolder, AStartTakesUpTheFoldersOfRunsThatEndedOnly) {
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
    const std::filesystem::path shared = paths::sharedTemporaryFolder();
    ASSERT_EQ(crashedFolder.parent_path(), shared);
    ASSERT_EQ(runningFolder.parent_path(), shared);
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
    testing_support::writeFile(paths::temporaryFolder() / "own.wav", "audio");
    // A link named like a run's folder is no run's folder.
    std::filesystem::create_directory_symlink(dir / "outside", shared / "run-link");

    EXPECT_TRUE(takeEnded(shared).empty()) << "every run goes on";
    crashed->kill();
    crashed->wait();
    {
        std::vector<EndedRun> ended = takeEnded(shared);
        ASSERT_EQ(pathsOf(ended), std::vector{crashedFolder});
        EXPECT_EQ(testing_support::readFile(crashedFolder / "input.wav"), "audio") << "taken up as it was";
        EXPECT_TRUE(takeEnded(shared).empty()) << "held by the start that took it up";
        ended.front().remove();
    }
    EXPECT_FALSE(std::filesystem::exists(crashedFolder));
    EXPECT_EQ(testing_support::readFile(dir / "outside" / "kept.txt"), "kept");
    EXPECT_TRUE(std::filesystem::exists(runningFolder / "preview-1.wav"));
    EXPECT_TRUE(std::filesystem::exists(paths::temporaryFolder() / "own.wav"));
    EXPECT_TRUE(std::filesystem::is_symlink(shared / "run-link"));

    running->closeStandardInput();
    EXPECT_TRUE(running->wait().succeeded());
    {
        const std::vector<EndedRun> ended = takeEnded(shared);
        EXPECT_EQ(pathsOf(ended), std::vector{runningFolder}) << "a run that ended normally";
    }
    EXPECT_TRUE(std::filesystem::exists(runningFolder / "preview-1.wav")) << "not removed unless asked";
}

// A start that takes up ended runs may find a run's new folder before the run has locked it, take it as an
// ended run's and hold it while it recovers. The run does not wait for that lock (it would, with every thread
// asking for its folder waiting behind it, as long as the start holds the folder): it makes another folder.
TEST(RunFolder, ARunNeverWaitsForAFolderAStartHasTakenUp) {
    TempDir dir;
    std::mutex mutex;
    std::vector<EndedRun> takenUp;
    std::function<void(const std::filesystem::path&)> anotherStart = [&](const std::filesystem::path& made) {
        if (made.parent_path() != dir.path())
            return;
        afterMkdir = nullptr;
        std::lock_guard lock(mutex);
        takenUp = takeEnded(dir.path());
    };
    afterMkdir = &anotherStart;
    auto holding = std::async(std::launch::async, [&] { return held(dir.path()); });
    const bool returned = holding.wait_for(testing_support::kHangLimit) == std::future_status::ready;
    afterMkdir = nullptr;
    std::filesystem::path taken;
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(takenUp.size(), 1u) << "the start found the new folder";
        taken = takenUp.front().path();
        if (!returned)
            takenUp.clear(); // lets the run that waits go on
    }
    EXPECT_TRUE(returned) << "the run waited for the start's lock";
    const std::filesystem::path own = holding.get();
    EXPECT_NE(own, taken);
    EXPECT_EQ(own.parent_path(), dir.path());
    EXPECT_EQ(held(dir.path()), own) << "the folder the run made next is its own";
    EXPECT_TRUE(takeEnded(dir.path()).empty()) << "and it holds it";
}

// What a version without a folder per run left loose in the shared folder: only regular files and real
// folders of this user in which nothing changed for the quiet time are listed; what may still be written,
// links (and what they point at), sockets and runs' folders never are.
TEST(RunFolder, LooseEntriesAreTheQuietFilesAndFoldersBesideTheRuns) {
    TempDir dir;
    const std::filesystem::path shared = dir / "Temporary";
    std::filesystem::create_directories(shared);
    std::filesystem::create_directories(dir / "outside");
    const auto hoursAgo = [](const std::filesystem::path& entry, int hours) {
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - hours * 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry;
    };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        bool listed;
    } cases[] = {
        {"old-file.wav",
         [&](const std::filesystem::path& entry) {
             testing_support::writeFile(entry, "audio");
             hoursAgo(entry, 2);
         },
         true},
        {"fresh-file.wav",
         [](const std::filesystem::path& entry) { testing_support::writeFile(entry, "audio"); }, false},
        {"old-folder",
         [&](const std::filesystem::path& entry) {
             std::filesystem::create_directories(entry / "inner");
             testing_support::writeFile(entry / "inner" / "chunk-0.wav", "audio");
             hoursAgo(entry / "inner" / "chunk-0.wav", 3);
             hoursAgo(entry / "inner", 3);
             hoursAgo(entry, 3);
         },
         true},
        {"folder-written-in-deep-down",
         [&](const std::filesystem::path& entry) {
             std::filesystem::create_directories(entry / "inner");
             testing_support::writeFile(entry / "inner" / "input.wav", "audio");
             hoursAgo(entry / "inner", 3);
             hoursAgo(entry, 3);
         },
         false},
        {"old-link-to-a-file",
         [&](const std::filesystem::path& entry) {
             testing_support::writeFile(dir / "outside" / "target.wav", "audio");
             hoursAgo(dir / "outside" / "target.wav", 5);
             std::filesystem::create_symlink(dir / "outside" / "target.wav", entry);
             hoursAgo(entry, 5);
         },
         false},
        {"old-socket",
         [&](const std::filesystem::path& entry) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             entry.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
             const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
             ::close(socket);
             hoursAgo(entry, 5);
         },
         false},
        {"run-ended-long-ago",
         [&](const std::filesystem::path& entry) {
             std::filesystem::create_directories(entry);
             hoursAgo(entry, 5);
         },
         false},
    };
    for (const Case& c : cases)
        c.make(shared / c.name);

    const std::vector<std::filesystem::path> listed = looseEntries(shared, std::chrono::hours(1));
    for (const Case& c : cases)
        EXPECT_EQ(std::ranges::count(listed, shared / c.name), c.listed ? 1 : 0) << c.name;
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_TRUE(looseEntries(dir / "missing", std::chrono::hours(1)).empty());
}

} // namespace
} // namespace platform::run_folder
