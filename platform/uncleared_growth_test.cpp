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

TEST(UnclearedGrowth, TheSizeIsTheOneAskedForWhateverRoomTheStringTakes) {
    for (const std::size_t size : {0, 1, 15, 16, 17, 30, 31, 100, 4097}) {
        std::string grown;
        growUncleared(grown, size);
        EXPECT_EQ(grown.size(), size);
        std::string fromShort = "abc";
        growUncleared(fromShort, size);
        EXPECT_EQ(fromShort.size(), size);
        std::string fromLong(40, 'x');
        growUncleared(fromLong, size + 41);
        EXPECT_EQ(fromLong.size(), size + 41);
        EXPECT_EQ(fromLong.substr(0, 40), std::string(40, 'x'));
    }
}

} // namespace
} // namespace platform
