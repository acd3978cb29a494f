#include "platform/uncleared_growth.h"

#include <gtest/gtest.h>
#include <string>

namespace platform {
namespace {

TEST(UnclearedGrowth, KeepsTheBytesHeldAndMakesRoomForMoreThatCanBeWritten) {
    std::string bytes = "kept";
    growUncleared(bytes, 64 << 20); // a buffer far beyond the string's own room
    ASSERT_EQ(bytes.size(), std::size_t{64} << 20);
    EXPECT_EQ(bytes.substr(0, 4), "kept");
    bytes[bytes.size() - 1] = 'z';
    EXPECT_EQ(bytes.back(), 'z');
    EXPECT_EQ(bytes.c_str()[bytes.size()], '\0'); // still a string with its terminator

    growUncleared(bytes, 2); // shrinking keeps the start
    EXPECT_EQ(bytes, "ke");
}

} // namespace
} // namespace platform
