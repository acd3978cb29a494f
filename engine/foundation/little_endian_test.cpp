#include "engine/foundation/little_endian.h"

#include <gtest/gtest.h>

namespace corvenna::little_endian {
namespace {

TEST(LittleEndian, ReadsTheLeastSignificantByteFirst) {
    const unsigned char bytes[] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0x80};
    EXPECT_EQ(read16(bytes), 0x5678u);
    EXPECT_EQ(read32(bytes), 0x12345678u);
    EXPECT_EQ(read16(bytes + 4), 0x80FFu); // high bits are not sign-extended
    EXPECT_EQ(read32(bytes + 2), 0x80FF1234u);
}

TEST(LittleEndian, AppendedValuesReadBack) {
    std::string out = "x";
    append32(out, 0x80FF1234u);
    append32(out, 0);
    EXPECT_EQ(out, std::string("x\x34\x12\xFF\x80\0\0\0\0", 9));
    EXPECT_EQ(read32(out.data() + 1), 0x80FF1234u);
}

} // namespace
} // namespace corvenna::little_endian
