#include "platform/file_descriptor.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

int openNull() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FileDescriptor, ClosesWhatItOwnsWhenItGoesAway) {
    int raw = -1;
    {
        const FileDescriptor fd(openNull());
        raw = fd.get();
        ASSERT_GE(raw, 0);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));
}

TEST(FileDescriptor, OwnsNothingByDefault) {
    FileDescriptor fd;
    EXPECT_EQ(fd.get(), -1);
    fd.reset();
    EXPECT_EQ(fd.release(), -1);
}

TEST(FileDescriptor, ReleaseGivesTheDescriptorUpOpen) {
    FileDescriptor fd(openNull());
    const int raw = fd.release();
    EXPECT_EQ(fd.get(), -1);
    EXPECT_TRUE(isOpen(raw));
    ::close(raw);
}

TEST(FileDescriptor, ResetClosesTheOldOneAndKeepsTheNewOne) {
    FileDescriptor fd(openNull());
    const int first = fd.get();
    const int second = openNull();
    fd.reset(second);
    EXPECT_FALSE(isOpen(first));
    EXPECT_EQ(fd.get(), second);
    fd.reset(second); // the same descriptor again stays open
    EXPECT_TRUE(isOpen(second));
    fd.reset();
    EXPECT_FALSE(isOpen(second));
    EXPECT_EQ(fd.get(), -1);
}

TEST(FileDescriptor, MovingHandsOverOwnership) {
    FileDescriptor from(openNull());
    const int raw = from.get();
    FileDescriptor to(std::move(from));
    EXPECT_EQ(from.get(), -1);
    EXPECT_EQ(to.get(), raw);

    FileDescriptor other(openNull());
    const int replaced = other.get();
    other = std::move(to);
    EXPECT_FALSE(isOpen(replaced));
    EXPECT_EQ(other.get(), raw);
    EXPECT_TRUE(isOpen(raw));
}

TEST(FileDescriptor, WriteAllWritesEveryByteThroughAPipeThatTakesThemInPieces) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    // More than a pipe holds at once, so the writer has to wait for the reader and go on after short writes.
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 % 251);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(writeAll(writeEnd.get(), bytes));
    writeEnd.reset();
    reader.join();
    EXPECT_EQ(received, bytes);
}

TEST(FileDescriptor, WriteAllSaysWhyAWriteFailed) {
    struct Case {
        const char* name;
        int fd;
        int error;
    };
    const FileDescriptor readOnly(openNull());
    const Case cases[] = {{"not open", -1, EBADF}, {"open for reading only", readOnly.get(), EBADF}};
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_FALSE(writeAll(c.fd, "bytes")) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
    EXPECT_TRUE(writeAll(-1, "")); // nothing to write
}

// In a child process, so that the limit and the signal's disposition stay there: a write past the file-size
// limit fails with EFBIG, and the program goes on, where SIGXFSZ would have ended it.
TEST(FileDescriptor, AWritePastTheFileSizeLimitFailsInsteadOfEndingTheProgram) {
    const testing_support::TempDir dir;
    const std::string file = (dir / "limited").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ignoreFileSizeSignal();
        const rlimit limit{1024, 1024};
        const FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (fd.get() < 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(2);
        const bool written = writeAll(fd.get(), std::string(4096, 'x'));
        ::_exit(!written && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::filesystem::file_size(file), 1024u); // every byte up to the limit was written
}

// On a real disk that fills: the write fails with ENOSPC once the disk is full, after every byte there was
// room for, and the room comes back when it is freed.
TEST(FileDescriptor, AWriteToAFullDiskFailsWithNoSpaceAfterTheBytesThatFit) {
    testing_support::SmallDisk disk(1024 * 1024);
    disk.fill(64 * 1024);
    const std::uintmax_t room = disk.available();
    ASSERT_GT(room, 0u);
    ASSERT_LT(room, 128u * 1024);
    const FileDescriptor fd(::open((disk / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(fd.get(), 0);
    errno = 0;
    EXPECT_FALSE(writeAll(fd.get(), std::string(256 * 1024, 'x')));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(std::filesystem::file_size(disk / "file"), room);
    disk.free();
    EXPECT_TRUE(writeAll(fd.get(), std::string(256 * 1024, 'x')));
}

// A file of `size` bytes that differ from their neighbours, so that a byte out of place shows.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i * 7 % 26);
    return bytes;
}

TEST(FileDescriptor, ReadToEndHoldsExactlyTheBytesOfTheFileWhateverSizeWasExpected) {
    struct Case {
        const char* what;
        std::size_t size;     // of the file
        std::size_t expected; // what the caller was told to expect
        std::size_t maximum;
        ReadToEnd outcome;
    };
    const Case cases[] = {
        {"as expected", 1000, 1000, 4096, ReadToEnd::read},
        {"shorter than expected", 10, 4000, 4096, ReadToEnd::read},
        {"empty, though bytes were expected", 0, 100, 4096, ReadToEnd::read},
        {"longer than expected", 100'000, 10, 1 << 20, ReadToEnd::read},
        {"nothing expected", 5000, 0, 1 << 20, ReadToEnd::read},
        {"exactly the maximum", 4096, 4096, 4096, ReadToEnd::read},
        {"one byte over the maximum", 4097, 4097, 4096, ReadToEnd::tooLarge},
        {"over the maximum though less was expected", 100'000, 10, 4096, ReadToEnd::tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir dir;
        const std::string content = patterned(c.size);
        testing_support::writeFile(dir / "file", content);
        const FileDescriptor file(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
        std::string bytes = "left from before";
        EXPECT_EQ(readToEnd(file.get(), bytes, c.expected, c.maximum), c.outcome);
        EXPECT_EQ(bytes, c.outcome == ReadToEnd::read ? content : std::string());
    }
}

// In pieces, each read takes at most a piece and comes after a look that may end the read: the look before
// the last piece's read stops it with that piece unread.
TEST(FileDescriptor, ReadToEndInPiecesLooksBeforeEachPieceAndStopsWhereALookThrows) {
    testing_support::TempDir dir;
    const std::string content = patterned(10'000);
    testing_support::writeFile(dir / "file", content);
    struct Stopped {};
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped at the last piece" : "read whole");
        const FileDescriptor file(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
        std::string bytes;
        std::vector<off_t> positions; // where the file stood at each look
        const auto look = [&] {
            positions.push_back(::lseek(file.get(), 0, SEEK_CUR));
            if (stop && positions.back() == 9000)
                throw Stopped{};
        };
        if (stop) {
            EXPECT_THROW(
                readToEnd(file.get(), bytes, content.size(), 1 << 20, {.size = 1000, .before = look}),
                Stopped);
            EXPECT_EQ(positions.size(), 10U);
        } else {
            EXPECT_EQ(readToEnd(file.get(), bytes, content.size(), 1 << 20, {.size = 1000, .before = look}),
                      ReadToEnd::read);
            EXPECT_EQ(bytes, content);
            ASSERT_EQ(positions.size(), 11U) << "ten pieces, and the read that finds the end";
        }
        for (std::size_t i = 0; i < positions.size(); ++i)
            EXPECT_EQ(positions[i], static_cast<off_t>(i * 1000));
    }
}

TEST(FileDescriptor, ReadToEndGoesOnAfterShortReadsFromAPipe) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    const std::string sent = patterned(1 << 20); // more than a pipe holds: it arrives in pieces
    std::thread writer([&] {
        writeAll(writeEnd.get(), sent);
        writeEnd.reset();
    });
    std::string bytes;
    EXPECT_EQ(readToEnd(readEnd.get(), bytes, 0, sent.size()), ReadToEnd::read);
    writer.join();
    EXPECT_EQ(bytes, sent);
}

TEST(FileDescriptor, ReadToEndSaysWhyAReadFailed) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "file", "bytes");
    const FileDescriptor writeOnly(::open((dir / "file").c_str(), O_WRONLY | O_CLOEXEC));
    std::string bytes = "left from before";
    errno = 0;
    EXPECT_EQ(readToEnd(writeOnly.get(), bytes, 5, 100), ReadToEnd::failed);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(bytes.empty());
}

// Reads and writes at an offset take the bytes from there, the reads fewer only at the end of the file, and
// leave the descriptor's own position alone; a failure says why.
TEST(FileDescriptor, ReadsAndWritesAtAnOffsetLeaveThePositionAlone) {
    struct Case {
        const char* what;
        std::uint64_t offset;
        std::size_t count;
        std::size_t got;
    };
    const Case cases[] = {
        {"from the start", 0, 10, 10},
        {"in the middle", 4000, 1000, 1000},
        {"across the end", 9990, 100, 10},
        {"past the end", 20'000, 10, 0},
        {"nothing", 50, 0, 0},
    };
    testing_support::TempDir dir;
    const std::string content = patterned(10'000);
    testing_support::writeFile(dir / "file", content);
    const FileDescriptor file(::open((dir / "file").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::lseek(file.get(), 7, SEEK_SET), 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> bytes = readUpTo(file.get(), c.offset, c.count);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, content.substr(std::min<std::size_t>(c.offset, content.size()), c.got));
    }
    EXPECT_TRUE(writeAllAt(file.get(), "XYZ", 9999)); // over the last byte and past it
    EXPECT_TRUE(writeAllAt(file.get(), "", 1));
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 7) << "the position as it was";
    EXPECT_EQ(testing_support::readFile(dir / "file"), content.substr(0, 9999) + "XYZ");

    const FileDescriptor readOnly(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    const FileDescriptor writeOnly(::open((dir / "file").c_str(), O_WRONLY | O_CLOEXEC));
    errno = 0;
    EXPECT_FALSE(writeAllAt(readOnly.get(), "bytes", 0));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_FALSE(readUpTo(writeOnly.get(), 0, 5));
    EXPECT_EQ(errno, EBADF);
}

// Listed twice through the same descriptor, a folder gives its names both times: each listing reads it
// through an open of its own. A link is listed, never followed; what is not a folder lists nothing.
TEST(FileDescriptor, EntryNamesListsAnOpenFolderAsOftenAsAsked) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "folder" / "inner");
    std::filesystem::create_directories(dir / "outside");
    testing_support::writeFile(dir / "folder" / "file.wav", "RIFF");
    testing_support::writeFile(dir / "outside" / "not-listed.txt", "");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "folder" / "link");
    const FileDescriptor folder(::open((dir / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    for (int listing = 0; listing < 2; ++listing) {
        std::optional<std::vector<std::string>> names = entryNames(folder.get());
        ASSERT_TRUE(names.has_value());
        std::sort(names->begin(), names->end());
        EXPECT_EQ(*names, (std::vector<std::string>{"file.wav", "inner", "link"}));
    }

    const FileDescriptor file(::open((dir / "folder" / "file.wav").c_str(), O_RDONLY | O_CLOEXEC));
    errno = 0;
    EXPECT_EQ(entryNames(file.get()), std::nullopt);
    EXPECT_EQ(errno, ENOTDIR);
}

} // namespace
} // namespace platform
