#include "engine/foundation/reflect_pad.h"

#include <gtest/gtest.h>
#include <vector>

namespace corvenna {
namespace {

TEST(ReflectPad, MirrorsAroundTheEdgeSamples) {
    struct Case {
        std::vector<float> x;
        std::size_t pad;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5}, 2, {3, 2, 1, 2, 3, 4, 5, 4, 3}},
        {{1, 2, 3, 4, 5}, 4, {5, 4, 3, 2, 1, 2, 3, 4, 5, 4, 3, 2, 1}},
        {{1, 2, 3}, 0, {1, 2, 3}},
        {{}, 3, {0, 0, 0, 0, 0, 0}},
        {{}, 0, {}},
        {{7}, 2, {7, 7, 7, 7, 7}},
        {{1, 2}, 3, {2, 2, 2, 1, 2, 1, 1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reflectPad(c.x, c.pad), c.expected) << c.x.size() << " values, pad " << c.pad;
}

TEST(ReflectPad, ClampsInputShorterThanThePadding) {
    std::vector<float> x;
    for (int i = 0; i < 10; ++i)
        x.push_back(static_cast<float>(i));
    const std::vector<float> padded = reflectPad(x, 1024);
    ASSERT_EQ(padded.size(), 2058u);
    for (std::size_t j = 0; j < 1016; ++j)
        ASSERT_EQ(padded[j], 9.0f) << j;
    for (std::size_t j = 1016; j < 1024; ++j)
        ASSERT_EQ(padded[j], static_cast<float>(1024 - j)) << j; // 8 … 1
    for (std::size_t i = 0; i < 10; ++i)
        ASSERT_EQ(padded[1024 + i], x[i]);
    for (std::size_t m = 0; m < 9; ++m)
        ASSERT_EQ(padded[1034 + m], static_cast<float>(8 - m)) << m; // 8 … 0
    for (std::size_t m = 9; m < 1024; ++m)
        ASSERT_EQ(padded[1034 + m], 0.0f) << m;
}

} // namespace
} // namespace corvenna
