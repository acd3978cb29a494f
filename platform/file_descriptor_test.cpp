#include "platform/file_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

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

} // namespace
} // namespace platform
