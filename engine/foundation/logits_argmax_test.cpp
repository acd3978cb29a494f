#include "engine/foundation/logits_argmax.h"

#include <algorithm>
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

// Rows of a real-sized vocabulary through every layout: each frame's choice is the one the step scan makes.
TEST(LogitsArgmax, EveryFrameOfLongRowsChoosesAsTheStepScanDoes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    constexpr std::int64_t vocabulary = 100; // six blocks of sixteen and a tail of four
    struct Row {
        const char* what;
        std::vector<std::pair<std::int64_t, double>> set; // over a row of zeros
        std::int64_t index;
    };
    const Row rows[] = {
        {"zeros give 0", {}, 0},
        {"the largest in a middle block", {{37, 4}}, 37},
        {"the largest in the tail", {{98, 4}}, 98},
        {"ties across blocks go to the lowest index", {{70, 4}, {21, 4}, {99, 4}}, 21},
        {"ties in one lane go to the earlier block", {{83, 4}, {19, 4}}, 19},
        {"a NaN first does not win", {{0, nan}, {50, 1}}, 50},
        {"NaN never wins", {{10, nan}, {60, 1}, {61, nan}}, 60},
        {"infinity wins", {{5, 1}, {77, inf}}, 77},
    };
    struct Layout {
        const char* what;
        ElementType type;
        std::int64_t rowMultiple;
    };
    const Layout layouts[] = {
        {"float32", ElementType::Float32, 1},
        {"padded float32", ElementType::Float32, 16},
        {"float16", ElementType::Float16, 1},
        {"float64", ElementType::Float64, 1},
    };
    const auto frames = static_cast<std::int64_t>(std::size(rows));
    for (const Layout& layout : layouts) {
        auto logits =
            MultiArray::make({1, frames, vocabulary}, layout.type, {.rowMultiple = layout.rowMultiple});
        platform::neural::fill(*logits, 0);
        for (std::int64_t f = 0; f < frames; ++f) {
            for (const auto& [at, value] : rows[f].set)
                logits->setValueAt({0, f, at}, value);
        }
        const auto chosen = LogitsArgmax::argmaxPerFrame(*logits, frames);
        ASSERT_EQ(chosen.size(), static_cast<std::size_t>(frames));
        for (std::int64_t f = 0; f < frames; ++f) {
            EXPECT_EQ(chosen[static_cast<std::size_t>(f)], rows[f].index)
                << layout.what << ": " << rows[f].what;
            EXPECT_EQ(LogitsArgmax::stepArgmax(*logits, f), rows[f].index)
                << layout.what << ": " << rows[f].what;
        }
    }
    auto allNan = MultiArray::make({1, 1, vocabulary}, ElementType::Float32);
    platform::neural::fill(*allNan, nan);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*allNan, 1), std::vector<int>{0});
}

// Logits of a real vocabulary over many frames, which are chosen in blocks on several threads: every frame
// still gets its own first largest value.
TEST(LogitsArgmax, LongLogitsChooseEveryFrame) {
    constexpr std::int64_t frames = 250;
    constexpr std::int64_t vocabulary = 25055;
    const auto plain = MultiArray::make({1, frames, vocabulary}, ElementType::Float32);
    float* values = plain->data<float>();
    std::vector<int> expected;
    for (std::int64_t f = 0; f < frames; ++f) {
        float* row = values + f * vocabulary;
        for (std::int64_t v = 0; v < vocabulary; ++v)
            row[v] = static_cast<float>((f * 31 + v * 17) % 1009) / 1009.0f;
        const std::int64_t winner = (f * 7919) % vocabulary;
        row[winner] = 2.0f;
        row[std::min(vocabulary - 1, winner + 1 + f)] = 2.0f; // a later tie loses
        expected.push_back(static_cast<int>(winner));
    }
    const auto half = MultiArray::make({1, frames, vocabulary}, ElementType::Float16);
    copyElements(*plain, *half);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*plain, frames), expected);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*half, frames), expected);
    expected.resize(40);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*plain, 40), expected);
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
