#include "engine/synthesis/supertonic3/supertonic3_error.h"
#include "engine/synthesis/supertonic3/supertonic3_multi_array.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace neural = platform::neural;

TEST(Supertonic3MultiArray, MakesArraysOfTheShape) {
    const std::vector<float> values{1, 2, 3, 4, 5, 6};
    const auto array = Supertonic3MultiArray::makeFloat32(values, {2, 3});
    EXPECT_EQ(array->shape(), (neural::Shape{2, 3}));
    EXPECT_EQ(array->valueAt({1, 0}), 4);
    const std::vector<std::int32_t> ids{7};
    const auto scalar = Supertonic3MultiArray::makeInt32(ids, {});
    EXPECT_EQ(scalar->type(), neural::ElementType::Int32);
    EXPECT_EQ(scalar->value(0), 7);
}

TEST(Supertonic3MultiArray, RefusesACountThatDoesNotFillTheShape) {
    try {
        Supertonic3MultiArray::makeFloat32(std::vector<float>(6), {2, 4});
        FAIL() << "no error";
    } catch (const Supertonic3Error& error) {
        EXPECT_STREQ(error.what(),
                     "Supertonic3 makeFloat32 tensor shape mismatch: expected 8 (shape [2, 4]), got 6");
    }
    try {
        Supertonic3MultiArray::makeInt32(std::vector<std::int32_t>(2), {});
        FAIL() << "no error";
    } catch (const Supertonic3Error& error) {
        EXPECT_STREQ(error.what(),
                     "Supertonic3 makeInt32 tensor shape mismatch: expected 1 (shape []), got 2");
    }
}

TEST(Supertonic3MultiArray, ExtractsEveryElementType) {
    for (const auto type : {neural::ElementType::Float16, neural::ElementType::Float32,
                            neural::ElementType::Float64, neural::ElementType::Int32}) {
        const auto array = neural::MultiArray::make({3}, type);
        array->setValue(0, 1);
        array->setValue(2, -2);
        EXPECT_EQ(Supertonic3MultiArray::extractFloats(*array), (std::vector<float>{1, 0, -2}));
    }
}

} // namespace
} // namespace corvenna
