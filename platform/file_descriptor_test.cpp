#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

} // namespace
} // namespace platform
