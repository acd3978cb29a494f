#include "engine/foundation/logits_argmax.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace corvenna {
namespace {

using platform::neural::ArrayError;
using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

MultiArrayPtr logitsOf(platform::neural::Shape shape, ElementType type, std::int64_t rowMultiple,
                       const std::vector<double>& values) {
    auto array = MultiArray::make(std::move(shape), type, {.rowMultiple = rowMultiple});
    platform::neural::fill(*array, -100);
    for (std::size_t i = 0; i < values.size(); ++i)
        array->setValue(static_cast<std::int64_t>(i), values[i]);
    return array;
}

const std::vector<double> kRows = {0, 5, 5, 1, 2, 1, 0, 0, 0, 0, 0, 9};

TEST(LogitsArgmax, TakesTheFirstLargestValueOfEachFrame) {
    struct Case {
        const char* what;
        ElementType type;
        std::int64_t rowMultiple;
    };
    const Case cases[] = {
        {"float32", ElementType::Float32, 1},
        {"float16", ElementType::Float16, 1},
        {"padded float32", ElementType::Float32, 16},
        {"padded float16", ElementType::Float16, 16},
        {"int32", ElementType::Int32, 1},
        {"float64", ElementType::Float64, 1},
    };
    for (const auto& c : cases) {
        const auto logits = logitsOf({1, 3, 4}, c.type, c.rowMultiple, kRows);
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 3), (std::vector<int>{1, 0, 3})) << c.what;
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 2), (std::vector<int>{1, 0})) << c.what;
        EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(*logits, 0).empty()) << c.what;
    }
}

TEST(LogitsArgmax, ReadsOnlyTheFirstBatchThroughTheStrides) {
    const auto logits = logitsOf({2, 3, 4}, ElementType::Float32, 1, kRows);
    for (std::int64_t i = 12; i < 24; ++i)
        logits->setValue(i, i == 12 + 2 ? 1000 : 0);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 3), (std::vector<int>{1, 0, 3}));
    // A transposed view: the vocabulary is the outer axis in memory.
    const auto storage = MultiArray::make({4, 3}, ElementType::Float16);
    for (std::int64_t frame = 0; frame < 3; ++frame) {
        for (std::int64_t token = 0; token < 4; ++token)
            storage->setValueAt({token, frame}, kRows[frame * 4 + token]);
    }
    const auto transposed = MultiArray::view(*storage, 0, {1, 3, 4}, {12, 1, 3});
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*transposed, 3), (std::vector<int>{1, 0, 3}));
}

TEST(LogitsArgmax, RefusesFramesAndShapesTheLogitsDoNotHold) {
    const auto logits = logitsOf({1, 3, 4}, ElementType::Float32, 1, kRows);
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*logits, 4), ArrayError);
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*logits, -1), ArrayError);
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*MultiArray::make({3, 4}, ElementType::Float32), 1),
                 ArrayError);
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*MultiArray::make({1, 3, 0}, ElementType::Float32), 1),
                 ArrayError);
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*MultiArray::make({0, 3, 4}, ElementType::Float32), 1),
                 ArrayError);
}

TEST(LogitsArgmax, StepArgmaxScansFromMinusInfinity) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<double> row;
        std::int64_t index;
    };
    const Case cases[] = {
        {"the largest", {1, 3, 2}, 1},
        {"ties go to the lowest index", {1, 3, 3}, 1},
        {"a NaN first does not win", {nan, 1, 2}, 2},
        {"NaN never wins", {1, nan, 0}, 0},
        {"all NaN gives 0", {nan, nan, nan}, 0},
        {"all minus infinity gives 0", {-inf, -inf, -inf}, 0},
        {"infinity wins", {1, inf, 2}, 1},
    };
    for (const Case& c : cases) {
        for (ElementType type : {ElementType::Float32, ElementType::Float16, ElementType::Float64}) {
            auto logits = MultiArray::make({1, 2, 3}, type);
            for (std::int64_t v = 0; v < 3; ++v) {
                logits->setValueAt({0, 0, v}, 7);
                logits->setValueAt({0, 1, v}, c.row[static_cast<std::size_t>(v)]);
            }
            EXPECT_EQ(LogitsArgmax::stepArgmax(*logits, 1), c.index) << c.what;
        }
    }
}

TEST(LogitsArgmax, StepArgmaxNeedsTheFrame) {
    EXPECT_EQ(LogitsArgmax::stepArgmax(*MultiArray::make({1, 2, 4}, ElementType::Float32), 2), std::nullopt);
    EXPECT_EQ(LogitsArgmax::stepArgmax(*MultiArray::make({1, 2, 4}, ElementType::Float32), -1), std::nullopt);
    EXPECT_EQ(LogitsArgmax::stepArgmax(*MultiArray::make({2, 4}, ElementType::Float32), 1), std::nullopt);
    EXPECT_EQ(LogitsArgmax::stepArgmax(*MultiArray::make({0, 2, 4}, ElementType::Float32), 1), std::nullopt);
    EXPECT_EQ(LogitsArgmax::stepArgmax(*MultiArray::make({1, 2, 0}, ElementType::Float32), 1), 0);
}

} // namespace
} // namespace corvenna
