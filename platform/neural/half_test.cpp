#include "platform/neural/half.h"
#include "platform/neural/neural_error.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace platform::neural {
namespace {

std::uint32_t floatBits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}
float floatFromBits(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// The compiler's own binary16 conversions (libgcc's soft-float routines): an independent reference.
std::uint16_t referenceHalf(float value) {
    return std::bit_cast<std::uint16_t>(static_cast<_Float16>(value));
}
std::uint16_t referenceHalf(double value) {
    return std::bit_cast<std::uint16_t>(static_cast<_Float16>(value));
}

TEST(Half, NarrowsFloatsToExactBitPatterns) {
    struct Case {
        const char* what;
        float value;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {"zero", 0.0f, 0x0000},
        {"negative zero", -0.0f, 0x8000},
        {"one", 1.0f, 0x3C00},
        {"minus two", -2.0f, 0xC000},
        {"one tenth", 0.1f, 0x2E66},
        {"one third", 1.0f / 3.0f, 0x3555},
        {"largest finite", 65504.0f, 0x7BFF},
        {"just below the overflow tie", 65519.996f, 0x7BFF},
        {"overflow tie goes to even, which is infinity", 65520.0f, 0x7C00},
        {"far too large", 1.0e6f, 0x7C00},
        {"infinity", std::numeric_limits<float>::infinity(), 0x7C00},
        {"minus infinity", -std::numeric_limits<float>::infinity(), 0xFC00},
        {"smallest normal", std::ldexp(1.0f, -14), 0x0400},
        {"largest subnormal", std::ldexp(1023.0f, -24), 0x03FF},
        {"tie between largest subnormal and smallest normal", std::ldexp(2047.0f, -25), 0x0400},
        {"smallest subnormal", std::ldexp(1.0f, -24), 0x0001},
        {"half the smallest subnormal ties to zero", std::ldexp(1.0f, -25), 0x0000},
        {"just above half the smallest subnormal", std::nextafter(std::ldexp(1.0f, -25), 1.0f), 0x0001},
        {"one and a half subnormals ties to two", std::ldexp(3.0f, -25), 0x0002},
        {"negative subnormal", -std::ldexp(5.0f, -24), 0x8005},
        {"float subnormal", floatFromBits(0x00000001), 0x0000},
        {"tie above one goes down to even", 1.0f + std::ldexp(1.0f, -11), 0x3C00},
        {"tie above 1+ulp goes up to even", 1.0f + std::ldexp(3.0f, -11), 0x3C02},
        {"just above a tie goes up", 1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -23), 0x3C01},
        {"quiet NaN", floatFromBits(0x7FC00000), 0x7E00},
        {"signalling NaN is quieted", floatFromBits(0x7F800001), 0x7E00},
        {"NaN keeps its top payload bits", floatFromBits(0x7F802000), 0x7E01},
        {"NaN keeps its sign", floatFromBits(0xFF800001), 0xFE00},
        {"NaN with a full payload", floatFromBits(0x7FFFFFFF), 0x7FFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toHalf(c.value).bits, c.bits) << c.what;
        Half bulk;
        toHalf(std::span(&c.value, 1), std::span(&bulk, 1));
        EXPECT_EQ(bulk.bits, c.bits) << c.what << " (row conversion)";
    }
}

TEST(Half, WidensToExactFloats) {
    struct Case {
        std::uint16_t bits;
        std::uint32_t floatBits;
    };
    const Case cases[] = {
        {0x0000, 0x00000000},                          // zero
        {0x8000, 0x80000000},                          // negative zero
        {0x3C00, 0x3F800000},                          // one
        {0x7BFF, floatBits(65504.0f)},                 // largest finite
        {0x0001, floatBits(std::ldexp(1.0f, -24))},    // smallest subnormal
        {0x03FF, floatBits(std::ldexp(1023.0f, -24))}, // largest subnormal
        {0x8200, floatBits(-std::ldexp(1.0f, -15))},   // negative subnormal
        {0x0400, floatBits(std::ldexp(1.0f, -14))},    // smallest normal
        {0x7C00, 0x7F800000},                          // infinity
        {0xFC00, 0xFF800000},                          // minus infinity
        {0x7E00, 0x7FC00000},                          // quiet NaN
        {0x7C01, 0x7FC02000},                          // signalling NaN, quieted, payload kept
        {0xFE00, 0xFFC00000},                          // negative NaN
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatBits(toFloat(Half{c.bits})), c.floatBits) << std::hex << c.bits;
        float bulk = 0;
        const Half half{c.bits};
        toFloat(std::span(&half, 1), std::span(&bulk, 1));
        EXPECT_EQ(floatBits(bulk), c.floatBits) << std::hex << c.bits << " (row conversion)";
    }
}

TEST(Half, DoublesAreRoundedOnceNotThroughFloat) {
    // 1 + 2^-11 + 2^-40 lies just above a half tie, but rounds to the tie itself as a float.
    const double justAboveTie = 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40);
    EXPECT_EQ(toHalf(justAboveTie).bits, 0x3C01);
    EXPECT_EQ(toHalf(static_cast<float>(justAboveTie)).bits, 0x3C00);

    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        const double value = std::bit_cast<double>(random());
        if (std::isnan(value))
            continue;
        ASSERT_EQ(toHalf(value).bits, referenceHalf(value)) << value;
    }
}

TEST(Half, EveryHalfSurvivesTheRoundTrip) {
    std::vector<Half> halves(65536);
    for (std::uint32_t bits = 0; bits < 65536; ++bits)
        halves[bits] = Half{static_cast<std::uint16_t>(bits)};
    std::vector<float> widened(halves.size());
    toFloat(halves, widened);
    std::vector<Half> narrowed(halves.size());
    toHalf(widened, narrowed);

    for (std::uint32_t bits = 0; bits < 65536; ++bits) {
        const bool nan = (bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0;
        const auto expected = static_cast<std::uint16_t>(nan ? bits | 0x0200 : bits); // NaNs come back quiet
        const float scalar = toFloat(halves[bits]);
        ASSERT_EQ(floatBits(widened[bits]), floatBits(scalar)) << std::hex << bits;
        ASSERT_EQ(toHalf(scalar).bits, expected) << std::hex << bits;
        ASSERT_EQ(narrowed[bits].bits, expected) << std::hex << bits;
        ASSERT_EQ(toHalf(toDouble(halves[bits])).bits, expected) << std::hex << bits;
        if (!nan) {
            ASSERT_EQ(referenceHalf(scalar), bits) << std::hex << bits;
        }
    }
}

TEST(Half, RowAndScalarConversionsAgreeAtEveryRoundingBoundary) {
    // For each pair of neighbouring halves, the float midpoint between them and its float neighbours: the
    // values where rounding decides. Rows of odd length exercise the vectorised body and its tail.
    std::vector<float> values;
    for (std::uint32_t bits = 0; bits < 0x7C00; ++bits) {
        const float low = toFloat(Half{static_cast<std::uint16_t>(bits)});
        const float high = toFloat(Half{static_cast<std::uint16_t>(bits + 1)});
        const float middle = low + (high - low) / 2; // exact: the halves differ in far fewer bits than floats
        for (const float value : {std::nextafter(middle, 0.0f), middle, std::nextafter(middle, 1.0e9f)}) {
            values.push_back(value);
            values.push_back(-value);
        }
    }
    std::mt19937 random(11);
    for (int i = 0; i < 100001; ++i)
        values.push_back(floatFromBits(random()));

    std::vector<Half> rows(values.size());
    toHalf(values, rows);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint16_t scalar = toHalf(values[i]).bits;
        ASSERT_EQ(rows[i].bits, scalar) << values[i];
        if (!std::isnan(values[i])) {
            ASSERT_EQ(scalar, referenceHalf(values[i])) << values[i];
        }
    }
}

TEST(Half, RowConversionsNeedEqualLengths) {
    std::vector<float> values(3);
    std::vector<Half> halves(2);
    EXPECT_THROW(toHalf(values, halves), ArrayError);
    EXPECT_THROW(toFloat(halves, values), ArrayError);
}

} // namespace
} // namespace platform::neural
