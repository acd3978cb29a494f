#include "engine/foundation/ml_multi_array_data.h"
#include "testing/multi_array_values.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace corvenna {
namespace {

using platform::neural::ArrayError;
using platform::neural::ElementType;
using platform::neural::MultiArray;
using testing_support::valuesOf;

TEST(MultiArrayData, ResetSetsEveryElementOfEveryTypeAndLayout) {
    struct Case {
        ElementType type;
        std::int64_t rowMultiple;
        double value;
        double read;
    };
    const Case cases[] = {
        {ElementType::Float16, 1, 0, 0},
        {ElementType::Float16, 1, 1, 1},
        {ElementType::Float16, 16, 1, 1},
        {ElementType::Float32, 1, 0, 0},
        {ElementType::Float32, 16, 2.5, 2.5},
        {ElementType::Float64, 1, -3, -3},
        {ElementType::Int32, 1, 7.9, 7},
        {ElementType::Int32, 16, 0, 0},
        {ElementType::Float16, 16, 0.1, 0.0999755859375},
    };
    for (const auto& c : cases) {
        const auto array = MultiArray::make({3, 5}, c.type, {.rowMultiple = c.rowMultiple});
        platform::neural::fill(*array, 9);
        resetData(*array, c.value);
        EXPECT_EQ(valuesOf(*array), std::vector<double>(15, c.read))
            << platform::toString(c.type) << " rows of " << c.rowMultiple << " value " << c.value;
    }
}

TEST(MultiArrayData, ResetToNegativeZeroOnDenseMemoryClearsTheBytes) {
    const auto array = MultiArray::make({4}, ElementType::Float32);
    resetData(*array, -0.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(array->data<float>()[i]), 0u);
}

TEST(MultiArrayData, CopyDataHonoursBothLayouts) {
    struct Case {
        const char* what;
        platform::neural::Shape sourceShape;
        std::int64_t sourceRows;
        platform::neural::Shape receiverShape;
        std::int64_t receiverRows;
    };
    const Case cases[] = {
        {"same layout", {2, 16}, 16, {2, 16}, 16},
        {"equal shapes, different strides", {2, 10}, 16, {2, 10}, 1},
        {"equal shapes, other strides the other way", {2, 10}, 1, {2, 10}, 16},
        {"larger source", {3, 10}, 16, {2, 10}, 16},
        {"other shape", {20}, 1, {4, 5}, 16},
    };
    for (const auto& c : cases) {
        const auto source =
            MultiArray::make(c.sourceShape, ElementType::Float32, {.rowMultiple = c.sourceRows});
        for (std::int64_t i = 0; i < source->count(); ++i)
            source->setValue(i, static_cast<double>(i) * 1.5);
        const auto receiver =
            MultiArray::make(c.receiverShape, ElementType::Float32, {.rowMultiple = c.receiverRows});
        copyData(*receiver, *source);
        std::vector<double> expected(static_cast<std::size_t>(receiver->count()));
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<double>(i) * 1.5;
        EXPECT_EQ(valuesOf(*receiver), expected) << c.what;
    }
    const auto small = MultiArray::make({3}, ElementType::Float32);
    const auto large = MultiArray::make({4}, ElementType::Float32);
    EXPECT_THROW(copyData(*large, *small), ArrayError);
}

TEST(MultiArrayData, CopyDataConvertsBetweenElementTypes) {
    const auto source = MultiArray::make({4}, ElementType::Float16);
    for (std::int64_t i = 0; i < 4; ++i)
        source->setValue(i, static_cast<double>(i) + 0.5);
    const auto receiver = MultiArray::make({4}, ElementType::Float32);
    copyData(*receiver, *source);
    EXPECT_EQ(valuesOf(*receiver), (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
}

} // namespace
} // namespace corvenna
