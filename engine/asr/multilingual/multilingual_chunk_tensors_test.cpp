#include "engine/asr/multilingual/multilingual_chunk_tensors.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using platform::neural::Shape;
using T = MultilingualChunkTensors;

// [1, rows, columns] with element [0, i, j] = 100 i + j, dense or as a view with padded strides.
MultiArrayPtr numbered(std::int64_t rows, std::int64_t columns, bool padded = false) {
    if (!padded) {
        auto array = MultiArray::make({1, rows, columns}, ElementType::Float32);
        for (std::int64_t i = 0; i < rows; ++i)
            for (std::int64_t j = 0; j < columns; ++j)
                array->setValueAt({0, i, j}, static_cast<double>(100 * i + j));
        return array;
    }
    auto base = MultiArray::make({1, rows, 2 * columns + 3}, ElementType::Float32);
    platform::neural::fill(*base, -1.0);
    auto view =
        MultiArray::view(*base, 0, {1, rows, columns}, {rows * (2 * columns + 3), 2 * columns + 3, 2});
    for (std::int64_t i = 0; i < rows; ++i)
        for (std::int64_t j = 0; j < columns; ++j)
            view->setValueAt({0, i, j}, static_cast<double>(100 * i + j));
    return view;
}

TEST(MultilingualChunkTensors, LoudnessGateSettings) {
    struct FloatCase {
        const char* value;
        float expected;
    };
    for (const auto& c :
         {FloatCase{nullptr, 0}, FloatCase{"0", 0}, FloatCase{"1", 0}, FloatCase{"-0.1", 0},
          FloatCase{"abc", 0}, FloatCase{"0.5x", 0}, FloatCase{" 0.02", 0}, FloatCase{"", 0},
          FloatCase{"nan", 0}, FloatCase{"0.02", 0.02f}, FloatCase{"1e-2", 0.01f}, FloatCase{"+0.5", 0.5f}}) {
        EXPECT_FLOAT_EQ(
            T::parseVadRmsThreshold(c.value ? std::optional<std::string_view>(c.value) : std::nullopt),
            c.expected)
            << (c.value ? c.value : "(unset)");
    }
    struct IntCase {
        const char* value;
        std::int64_t expected;
    };
    for (const auto& c : {IntCase{nullptr, 2}, IntCase{"", 2}, IntCase{"0", 2}, IntCase{"-3", 2},
                          IntCase{"2.5", 2}, IntCase{" 3", 2}, IntCase{"3", 3}, IntCase{"+3", 3}}) {
        EXPECT_EQ(
            T::parseVadHangoverChunks(c.value ? std::optional<std::string_view>(c.value) : std::nullopt),
            c.expected)
            << (c.value ? c.value : "(unset)");
    }
}

TEST(MultilingualChunkTensors, MelInputWithAndWithoutCache) {
    for (const bool padded : {false, true}) {
        SCOPED_TRACE(padded);
        // No cache: frames 0..<3 are zero, the chunk follows.
        const auto chunk = numbered(2, 4, padded);
        const auto first = T::prependMelCache(nullptr, *chunk, 9, 2, 3);
        ASSERT_EQ(first->shape(), (Shape{1, 2, 9}));
        for (std::int64_t j = 0; j < 9; ++j) {
            EXPECT_EQ(first->valueAt({0, 1, j}), j < 3 || j >= 7 ? 0.0 : 100.0 + static_cast<double>(j - 3))
                << j;
        }
        // A cache of 2 frames fills frames 0 and 1; frame 2 stays 0.
        const auto shortChunk = numbered(2, 2, padded);
        const auto cache = T::extractMelCache(*shortChunk, 2, 3);
        ASSERT_EQ(cache->shape(), (Shape{1, 2, 2}));
        const auto next = T::prependMelCache(cache.get(), *chunk, 9, 2, 3);
        EXPECT_EQ(next->valueAt({0, 1, 0}), 100.0);
        EXPECT_EQ(next->valueAt({0, 1, 1}), 101.0);
        EXPECT_EQ(next->valueAt({0, 1, 2}), 0.0);
        // A chunk longer than the input leaves its tail out, but the cache still comes from its end.
        const auto longChunk = numbered(2, 10, padded);
        const auto input = T::prependMelCache(nullptr, *longChunk, 9, 2, 3);
        EXPECT_EQ(input->valueAt({0, 0, 8}), 5.0);
        const auto tail = T::extractMelCache(*longChunk, 2, 3);
        EXPECT_EQ(tail->valueAt({0, 1, 0}), 107.0);
        EXPECT_EQ(tail->valueAt({0, 1, 2}), 109.0);
    }
}

TEST(MultilingualChunkTensors, StepsFollowTheirLayouts) {
    for (const bool padded : {false, true}) {
        SCOPED_TRACE(padded);
        const auto decoder = numbered(3, 4, padded); // [1, H 3, U 4]
        const auto step = T::sliceDecoderOutput(*decoder);
        EXPECT_EQ(step->shape(), (Shape{1, 3, 1}));
        EXPECT_EQ(platform::neural::floatValues(*step), (std::vector<float>{0, 100, 200}));

        const auto encoded = numbered(3, 5, padded); // [1, D 3, T 5]
        EXPECT_EQ(platform::neural::floatValues(*T::extractEncoderStep(*encoded, 4)),
                  (std::vector<float>{4, 104, 204}));
        auto buffer = MultiArray::make({1, 3, 1}, ElementType::Float32);
        T::fillEncoderStep(*buffer, *encoded, 2);
        EXPECT_EQ(platform::neural::floatValues(*buffer), (std::vector<float>{2, 102, 202}));

        const auto projected = numbered(5, 3, padded); // [1, T 5, P 3]
        const auto projStep = T::extractEncoderProjStep(*projected, 4);
        EXPECT_EQ(projStep->shape(), (Shape{1, 1, 3}));
        EXPECT_EQ(platform::neural::floatValues(*projStep), (std::vector<float>{400, 401, 402}));
        T::fillEncoderProjStep(*buffer, *projected, 1);
        EXPECT_EQ(platform::neural::floatValues(*buffer), (std::vector<float>{100, 101, 102}));
    }
}

TEST(MultilingualChunkTensors, SizesThatDoNotFitStopBeforeAnyCopy) {
    const auto encoded = numbered(3, 5);
    auto small = MultiArray::make({1, 2, 1}, ElementType::Float32);
    EXPECT_THROW(T::fillEncoderStep(*small, *encoded, 0), std::out_of_range);
    EXPECT_THROW(T::extractEncoderStep(*encoded, 5), std::out_of_range);
    EXPECT_THROW(T::extractEncoderProjStep(*encoded, -1), std::out_of_range);
    EXPECT_THROW(T::prependMelCache(nullptr, *encoded, 2, 3, 3 + 1), std::out_of_range);
    const auto flat = MultiArray::make({3, 5}, ElementType::Float32);
    EXPECT_THROW(T::sliceDecoderOutput(*flat), std::out_of_range);
}

} // namespace
} // namespace corvenna
