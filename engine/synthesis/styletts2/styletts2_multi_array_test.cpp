#include "engine/synthesis/styletts2/styletts2_error.h"
#include "engine/synthesis/styletts2/styletts2_multi_array.h"

#include <gtest/gtest.h>
#include <vector>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;

TEST(StyleTTS2MultiArray, MakesContiguousArraysOfTheShape) {
    const auto floats = StyleTTS2MultiArray::makeFloat32(std::vector<float>{1, 2, 3, 4, 5, 6}, {1, 2, 3});
    EXPECT_EQ(floats->type(), ElementType::Float32);
    EXPECT_EQ(StyleTTS2MultiArray::shape(*floats), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(floats->valueAt({0, 1, 0}), 4.0);
    const auto ints = StyleTTS2MultiArray::makeInt32(std::vector<std::int32_t>{1, -2}, {1, 2});
    EXPECT_EQ(ints->type(), ElementType::Int32);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*ints), (std::vector<float>{1.0f, -2.0f}));
}

TEST(StyleTTS2MultiArray, RefusesACountThatIsNotTheShape) {
    try {
        StyleTTS2MultiArray::makeFloat32(std::vector<float>{1, 2, 3}, {1, 2, 2});
        FAIL() << "no error";
    } catch (const StyleTTS2Error& error) {
        EXPECT_STREQ(error.what(), "StyleTTS2 input tensor shape mismatch: expected [1, 2, 2], got 3 values");
    }
}

TEST(StyleTTS2MultiArray, WidensHalfPrecisionOutputs) {
    const auto half = MultiArray::make({3}, ElementType::Float16);
    half->setValue(0, 0.5);
    half->setValue(1, -2.0);
    half->setValue(2, 1024.0);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*half), (std::vector<float>{0.5f, -2.0f, 1024.0f}));
    const auto wide = MultiArray::make({2}, ElementType::Float64);
    wide->setValue(0, 0.1);
    wide->setValue(1, 3.0);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*wide), (std::vector<float>{0.1f, 3.0f}));
}

} // namespace
} // namespace corvenna
