#include "engine/synthesis/kokoro/kokoro_ane_arrays.h"
#include "platform/neural/neural_error.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;

TEST(KokoroAneArrays, MakesZeroFilledAlignedRowMajorArrays) {
    for (auto type : {ElementType::Float16, ElementType::Float32, ElementType::Float64, ElementType::Int32}) {
        const auto array = KokoroAneArrays::makeArray({2, 3, 5}, type);
        EXPECT_EQ(array->type(), type);
        EXPECT_EQ(array->strides(), (platform::neural::Strides{15, 5, 1}));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->rawData()) % 64, 0U);
        for (std::int64_t i = 0; i < array->count(); ++i)
            EXPECT_EQ(array->value(i), 0.0);
    }
}

TEST(KokoroAneArrays, BuildsFromValuesAndReadsThemBack) {
    const std::vector<float> values{0.5F, -1.25F, 3.0F, 1.0F / 3.0F};
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::float32Array({2, 2}, values)), values);
    const auto half = KokoroAneArrays::float16Array({1, 4}, values);
    EXPECT_EQ(half->type(), ElementType::Float16);
    const auto back = KokoroAneArrays::readFloats(*half);
    EXPECT_EQ(back[0], 0.5F);
    EXPECT_NEAR(back[3], 1.0F / 3.0F, 1e-3);
    const std::vector<std::int32_t> ids{0, 7, -2};
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::int32Array({3}, ids)),
              (std::vector<float>{0, 7, -2}));
}

TEST(KokoroAneArrays, RefusesAValueCountOtherThanTheShapes) {
    const std::vector<float> values{1, 2, 3};
    EXPECT_THROW(KokoroAneArrays::float32Array({2, 2}, values), platform::neural::ArrayError);
    EXPECT_THROW(KokoroAneArrays::float16Array({1, 2}, values), platform::neural::ArrayError);
}

TEST(KokoroAneArrays, ConvertsBetweenWidthsAndCopiesTheSameWidthExactly) {
    const std::vector<float> values{0.1F, 2.5F, -7.0F, 1000.25F};
    const auto wide = KokoroAneArrays::float32Array({4}, values);
    const auto narrow = KokoroAneArrays::float16Array({2, 2}, *wide);
    EXPECT_EQ(narrow->shape(), (platform::neural::Shape{2, 2}));
    const auto narrowCopy = KokoroAneArrays::float16Array({4}, *narrow);
    EXPECT_EQ(KokoroAneArrays::readFloats(*narrowCopy), KokoroAneArrays::readFloats(*narrow));
    EXPECT_NEAR(KokoroAneArrays::readFloats(*narrow)[0], 0.1F, 1e-4);
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::float32Array({4}, *narrow))[1], 2.5F);
}

TEST(KokoroAneArrays, StridedArraysAreReadElementByElement) {
    auto base = KokoroAneArrays::float32Array({8}, std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7});
    // Two rows of three with a row stride of four: the fourth element of each row is skipped.
    const auto strided = MultiArray::view(*base, 0, {2, 3}, {4, 1});
    ASSERT_FALSE(strided->isContiguous());
    EXPECT_EQ(KokoroAneArrays::readFloats(*strided), (std::vector<float>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(KokoroAneArrays::readFloats(*KokoroAneArrays::float16Array({6}, *strided)),
              (std::vector<float>{0, 1, 2, 4, 5, 6}));
    // A dimension of size one may carry any stride.
    const auto single = MultiArray::view(*base, 0, {1, 5}, {1, 1});
    EXPECT_TRUE(single->isContiguous());
    EXPECT_EQ(KokoroAneArrays::readFloats(*single), (std::vector<float>{0, 1, 2, 3, 4}));
}

} // namespace
} // namespace corvenna
