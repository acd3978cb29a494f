#include "platform/error.h"
#include "platform/private_files.h"
#include "testing/temp_dir.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform::private_files {
namespace {

using testing_support::fileMode;
using testing_support::readFile;
using testing_support::TempDir;

std::size_t entryCount(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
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

TEST(PrivateFiles, AtomicWriteOfAUsersFileTakesThePermissionsOfTheUmask) {
    struct Case {
        unsigned umask;
        FileAccess access;
        unsigned mode;
    };
    TempDir dir;
    for (const Case c : {Case{022, FileAccess::umask, 0644}, Case{002, FileAccess::umask, 0664},
                         Case{077, FileAccess::umask, 0600}, Case{022, FileAccess::ownerOnly, 0600},
                         Case{0, FileAccess::ownerOnly, 0600}}) {
        SCOPED_TRACE(c.umask);
        const testing_support::ScopedUmask mask(c.umask);
        writeAtomically(dir / "speech.wav", "RIFF", c.access);
        EXPECT_EQ(readFile(dir / "speech.wav"), "RIFF");
        EXPECT_EQ(fileMode(dir / "speech.wav"), c.mode);
        EXPECT_EQ(entryCount(dir.path()), 1u);
    }
}

TEST(PrivateFiles, FailedAtomicWriteKeepsTheOldFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "target"); // renaming a file over a folder fails
    EXPECT_THROW(writeAtomically(dir / "target", "x"), Error);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target"));
    EXPECT_EQ(entryCount(dir.path()), 1u);
}

// What is to follow an atomic write at once runs right after its rename, with the new content in place and no
// temporary beside it; never after a write that failed. Should it fail itself, the write stays done.
TEST(PrivateFiles, WhatFollowsAnAtomicWriteRunsOnceItsContentIsInPlace) {
    TempDir dir;
    testing_support::writeFile(dir / "state.json", "old");
    std::vector<std::string> seen; // the file and the number of entries beside it, as each call found them
    const auto look = [&] {
        seen.push_back(readFile(dir / "state.json") + " " + std::to_string(entryCount(dir.path())));
    };
    writeAtomically(dir / "state.json", "new", FileAccess::ownerOnly, look);
    EXPECT_EQ(seen, std::vector<std::string>{"new 1"});

    std::filesystem::create_directory(dir / "target"); // renaming a file over a folder fails
    EXPECT_THROW(writeAtomically(dir / "target", "x", FileAccess::ownerOnly, look), Error);
    EXPECT_EQ(seen.size(), 1u) << "nothing follows a failed write";

    EXPECT_THROW(writeAtomically(dir / "state.json", "newer", FileAccess::ownerOnly,
                                 [] { throw Error("what followed failed"); }),
                 Error);
    EXPECT_EQ(readFile(dir / "state.json"), "newer");
    EXPECT_EQ(entryCount(dir.path()), 2u) << "the file and the folder in the way, no temporary";
}

// Written piece by piece, the file is found only whole: a failure while the pieces are made (an export given
// up half way) leaves the old file and no temporary beside it.
TEST(PrivateFiles, AtomicWriteInPiecesReplacesTheFileOnlyWhenEveryPieceIsWritten) {
    TempDir dir;
    testing_support::writeFile(dir / "terms.csv", "old");
    writeAtomicallyInPieces(dir / "terms.csv", [](const std::function<void(std::string_view)>& write) {
        write("phrase,");
        write("replacement\r\n");
    });
    EXPECT_EQ(readFile(dir / "terms.csv"), "phrase,replacement\r\n");
    EXPECT_EQ(fileMode(dir / "terms.csv"), 0600u);

    EXPECT_THROW(writeAtomicallyInPieces(dir / "terms.csv",
                                         [](const std::function<void(std::string_view)>& write) {
                                             write("half");
                                             throw Error("given up");
                                         }),
                 Error);
    EXPECT_EQ(readFile(dir / "terms.csv"), "phrase,replacement\r\n");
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
    struct stat here {
    }, shm{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 ||
        here.st_dev == shm.st_dev) {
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

// A process killed while it writes a file atomically leaves its temporary beside the file. Removing the
// leftovers of one file takes only that file's: the file itself, another file's leftover and a name that
// merely looks alike stay.
TEST(PrivateFiles, LeftoverTemporariesOfAKilledWriteAreRemoved) {
    TempDir dir;
    testing_support::writeFile(dir / "recording.wav", "kept");
    testing_support::writeFile(dir / ".recording.wav-notes", "kept");
    const auto killedWriting = [&](const std::string& name) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Killed by SIGXFSZ when the write passes the limit, as by any other signal.
            const rlimit small{4096, 4096};
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::setrlimit(RLIMIT_FSIZE, &small);
            std::signal(SIGXFSZ, SIG_DFL);
            writeAtomically(dir / name, std::string(65536, 'x'));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    };
    killedWriting("recording.wav");
    killedWriting("other.wav");
    ASSERT_EQ(entryCount(dir.path()), 4u) << "each killed write left its temporary";

    removeLeftoverTemporaries(dir / "recording.wav");
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left.size(), 3u);
    EXPECT_TRUE(left.contains("recording.wav") && left.contains(".recording.wav-notes"));
    EXPECT_EQ(
        std::ranges::count_if(left, [](const std::string& name) { return name.starts_with(".other.wav-"); }),
        1);
    EXPECT_EQ(readFile(dir / "recording.wav"), "kept");
    removeLeftoverTemporaries(dir / "missing" / "file.wav"); // a folder that is not there: nothing to do
}

struct OpenFolder {
    explicit OpenFolder(const std::filesystem::path& path)
        : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY)) {}
    ~OpenFolder() { ::close(fd); }
    int fd;
};

TEST(PrivateFiles, ReadAtReadsOnlyPrivateRegularFilesOfTheOwnerWithinTheLimit) {
    using Outcome = ReadResult::Outcome;
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& file)> make;
        ReadRules rules;
        Outcome expected;
    };
    const auto file = [](std::size_t size, unsigned mode) {
        return [=](const std::filesystem::path& path) {
            testing_support::writeFile(path, std::string(size, 'x'));
            ::chmod(path.c_str(), mode);
        };
    };
    const ReadRules strict{.maximumBytes = 16, .owner = ::getuid()};
    const ReadRules tightening{.maximumBytes = 16, .owner = ::getuid(), .refuseSharedMode = false};
    const ReadRules oneName{.maximumBytes = 16, .owner = ::getuid(), .refuseOtherLinks = true};
    const ReadRules otherOwner{.maximumBytes = 16, .owner = ::getuid() + 1};
    const Case cases[] = {
        {"private file", file(5, 0600), strict, Outcome::read},
        {"empty file", file(0, 0600), strict, Outcome::read},
        {"exactly the limit", file(16, 0600), strict, Outcome::read},
        {"one byte over the limit", file(17, 0600), strict, Outcome::tooLarge},
        {"readable by all", file(5, 0644), strict, Outcome::notPrivate},
        {"readable by others only", file(5, 0604), strict, Outcome::notPrivate},
        {"readable by all, made private", file(5, 0644), tightening, Outcome::read},
        {"another owner", file(5, 0600), otherOwner, Outcome::notPrivate},
        {"absent", [](const std::filesystem::path&) {}, strict, Outcome::absent},
        {"link to a private file",
         [](const std::filesystem::path& path) {
             testing_support::writeFile(path.string() + "-target", "x");
             ::chmod((path.string() + "-target").c_str(), 0600);
             std::filesystem::create_symlink(path.string() + "-target", path);
         },
         strict, Outcome::notPrivate},
        {"FIFO without a writer", [](const std::filesystem::path& path) { ::mkfifo(path.c_str(), 0600); },
         strict, Outcome::notPrivate},
        {"folder", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); }, strict,
         Outcome::notPrivate},
        {"second name of a file",
         [](const std::filesystem::path& path) {
             testing_support::writeFile(path.string() + "-first", "x");
             ::chmod((path.string() + "-first").c_str(), 0600);
             std::filesystem::create_hard_link(path.string() + "-first", path);
         },
         oneName, Outcome::notPrivate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.make(dir / "file");
        OpenFolder folder(dir.path());
        const ReadResult result = readAt(folder.fd, "file", c.rules);
        EXPECT_EQ(result.outcome, c.expected);
        if (c.expected == Outcome::read) {
            EXPECT_EQ(result.bytes, readFile(dir / "file"));
            EXPECT_EQ(fileMode(dir / "file"), 0600u);
        } else {
            EXPECT_TRUE(result.bytes.empty());
        }
    }
}

// A private file that could not be opened for want of a descriptor is unreadable for now, not a file to
// distrust.
TEST(PrivateFiles, ReadAtTellsAFileItCouldNotOpenFromOneItDistrusts) {
    TempDir dir;
    testing_support::writeFile(dir / "file", "x");
    ::chmod((dir / "file").c_str(), 0600);
    OpenFolder folder(dir.path());
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit none = limit;
    none.rlim_cur = 0; // no descriptor can be opened
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const ReadResult result = readAt(folder.fd, "file", {.maximumBytes = 16, .owner = ::getuid()});
    ::setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(result.outcome, ReadResult::Outcome::unreadable);
}

TEST(PrivateFiles, AtomicWriteInAFolderReplacesALinkWithoutFollowingItAndLeavesNoTemporary) {
    struct Case {
        const char* what;
        void (*write)(int folder, const std::string& name, std::string_view bytes);
    };
    const Case cases[] = {
        {"unflushed", &writeAtomicallyUnflushedAt},
        {"flushed", [](int folder, const std::string& name,
                       std::string_view bytes) { writeAtomicallyAt(folder, name, bytes); }},
        {"flushed, its temporary named as by path",
         [](int folder, const std::string& name, std::string_view bytes) {
             writeAtomicallyAt(folder, name, bytes, Privacy::required, {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testing_support::writeFile(dir / "outside", "keep");
        std::filesystem::create_directory(dir / "folder");
        std::filesystem::create_symlink(dir / "outside", dir / "folder/status.json");
        const mode_t mask = ::umask(0277); // a umask that would leave the owner without write access
        OpenFolder folder(dir / "folder");
        c.write(folder.fd, "status.json", "{}");
        ::umask(mask);
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "folder/status.json")));
        EXPECT_EQ(readFile(dir / "folder/status.json"), "{}");
        EXPECT_EQ(fileMode(dir / "folder/status.json"), 0600u);
        EXPECT_EQ(readFile(dir / "outside"), "keep");
        EXPECT_EQ(entryCount(dir / "folder"), 1u);

        std::filesystem::create_directory(dir / "folder/blocked"); // renaming a file over a folder fails
        EXPECT_THROW(c.write(folder.fd, "blocked", "{}"), SystemError);
        EXPECT_EQ(entryCount(dir / "folder"), 2u);
    }
}

TEST(PrivateFiles, AppendAtWritesOnlyToAPrivateFileOfItsOwnName) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& file)> make;
        std::optional<std::string> expected; // the file after two appends; none: both refused
    };
    const auto file = [](unsigned mode) {
        return [=](const std::filesystem::path& path) {
            testing_support::writeFile(path, "first\n");
            ::chmod(path.c_str(), mode);
        };
    };
    const Case cases[] = {
        {"absent", [](const std::filesystem::path&) {}, "a\nb\n"},
        {"a private file", file(0600), "first\na\nb\n"},
        {"readable by others", file(0604), std::nullopt},
        {"a link to a private file",
         [](const std::filesystem::path& path) {
             testing_support::writeFile(path.string() + "-target", "first\n");
             ::chmod((path.string() + "-target").c_str(), 0600);
             std::filesystem::create_symlink(path.string() + "-target", path);
         },
         std::nullopt},
        {"a second name of a private file",
         [](const std::filesystem::path& path) {
             testing_support::writeFile(path.string() + "-first", "first\n");
             ::chmod((path.string() + "-first").c_str(), 0600);
             std::filesystem::create_hard_link(path.string() + "-first", path);
         },
         std::nullopt},
        {"a FIFO", [](const std::filesystem::path& path) { ::mkfifo(path.c_str(), 0600); }, std::nullopt},
        {"a folder", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.make(dir / "file");
        const auto kind = std::filesystem::symlink_status(dir / "file").type();
        OpenFolder folder(dir.path());
        const mode_t mask = ::umask(0277); // a umask that would leave the owner without write access
        if (c.expected) {
            appendAt(folder.fd, "file", "a\n", true);
            appendAt(folder.fd, "file", "b\n", false);
            EXPECT_EQ(readFile(dir / "file"), *c.expected);
            EXPECT_EQ(fileMode(dir / "file"), 0600u);
        } else {
            EXPECT_THROW(appendAt(folder.fd, "file", "a\n", true), SystemError);
            EXPECT_EQ(std::filesystem::symlink_status(dir / "file").type(), kind);
            if (std::filesystem::is_regular_file(dir / "file")) { // what the name leads to is untouched
                EXPECT_EQ(readFile(dir / "file"), "first\n");
            }
        }
        ::umask(mask);
    }
}

} // namespace
} // namespace platform::private_files
