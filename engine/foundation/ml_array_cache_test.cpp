#include "engine/foundation/ml_array_cache.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArrayPtr;
using platform::neural::Shape;

TEST(MLArrayCache, HandsBackTheReturnedArrayWithItsContents) {
    MLArrayCache cache;
    const auto array = cache.getArray({1, 80, 3}, ElementType::Float32);
    for (std::int64_t i = 0; i < array->count(); ++i)
        ASSERT_EQ(array->value(i), 0);
    EXPECT_EQ(array->strides(), (platform::neural::Strides{1280, 16, 1})); // aligned layout
    array->setValue(5, 42);
    cache.returnArray(array);
    EXPECT_EQ(cache.idleCount({1, 80, 3}, ElementType::Float32), 1u);
    const auto again = cache.getArray({1, 80, 3}, ElementType::Float32);
    EXPECT_EQ(again, array);
    EXPECT_EQ(again->value(5), 42);
    EXPECT_EQ(cache.idleCount({1, 80, 3}, ElementType::Float32), 0u);
    EXPECT_EQ(cache.keyCount(), 1u); // the emptied list stays
    EXPECT_NE(cache.getArray({1, 80, 3}, ElementType::Float16), array);
}

TEST(MLArrayCache, AListStopsGrowingAtItsShare) {
    struct Case {
        int otherKeys;
        std::size_t limit;
    };
    for (const Case c : {Case{0, 100}, Case{2, 33}}) {
        MLArrayCache cache;
        for (int k = 0; k < c.otherKeys; ++k)
            cache.returnArray(platform::neural::MultiArray::make({k + 1}, ElementType::Float32));
        for (int i = 0; i < 150; ++i)
            cache.returnArray(platform::neural::MultiArray::make({9, 9}, ElementType::Int32));
        EXPECT_EQ(cache.idleCount({9, 9}, ElementType::Int32), c.limit) << c.otherKeys << " other keys";
    }
}

TEST(MLArrayCache, AnArrayReturnedTwiceIsKeptOnce) {
    MLArrayCache cache;
    const auto array = cache.getArray({4}, ElementType::Float32);
    cache.returnArray(array);
    cache.returnArray(array);
    EXPECT_EQ(cache.idleCount({4}, ElementType::Float32), 1u);
    const auto first = cache.getArray({4}, ElementType::Float32);
    const auto second = cache.getArray({4}, ElementType::Float32);
    EXPECT_NE(first, second);
    cache.returnArray(nullptr);
}

TEST(MLArrayCache, PrewarmMakesUpToFiveArraysPerShape) {
    struct Case {
        std::size_t shapes;
        std::size_t each;
    };
    for (const Case c : {Case{30, 3}, Case{10, 5}, Case{1, 5}, Case{101, 0}}) {
        MLArrayCache cache;
        std::vector<std::pair<Shape, ElementType>> shapes;
        for (std::size_t i = 0; i < c.shapes; ++i)
            shapes.emplace_back(Shape{static_cast<std::int64_t>(i + 1), 2}, ElementType::Float32);
        cache.prewarm(shapes);
        EXPECT_EQ(cache.keyCount(), c.shapes);
        for (const auto& [shape, type] : shapes)
            ASSERT_EQ(cache.idleCount(shape, type), c.each) << c.shapes << " shapes";
    }
}

TEST(MLArrayCache, PrewarmReplacesListsAndSkipsShapesItCannotMake) {
    MLArrayCache cache;
    for (int i = 0; i < 8; ++i)
        cache.returnArray(platform::neural::MultiArray::make({3}, ElementType::Float16));
    const auto kept = platform::neural::MultiArray::make({5}, ElementType::Float32);
    cache.returnArray(kept);
    cache.prewarm({{Shape{3}, ElementType::Float16}, {Shape{5}, ElementType::Float32}});
    cache.prewarm({{Shape{3}, ElementType::Float16},
                   {Shape{-5}, ElementType::Float32},
                   {Shape{1LL << 40, 1LL << 40}, ElementType::Float32}});
    EXPECT_EQ(cache.idleCount({3}, ElementType::Float16), 5u);
    EXPECT_EQ(cache.idleCount({5}, ElementType::Float32), 5u);
    EXPECT_EQ(cache.idleCount({-5}, ElementType::Float32), 0u);
    cache.prewarm({});
    EXPECT_EQ(cache.keyCount(), 2u);
}

TEST(MLArrayCache, TheSharedCacheIsOneObject) {
    EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
}

TEST(MLArrayCache, ClearDropsIdleArraysButNotThoseHandedOut) {
    MLArrayCache cache;
    const auto kept = cache.getArray({1, 8}, ElementType::Float32);
    cache.returnArray(cache.getArray({1, 8}, ElementType::Float32));
    cache.returnArray(cache.getArray({2}, ElementType::Int32));
    cache.clear();
    EXPECT_EQ(cache.keyCount(), 0u);
    EXPECT_EQ(cache.idleCount({1, 8}, ElementType::Float32), 0u);
    kept->setValue(0, 3);
    EXPECT_EQ(kept->value(0), 3);
}

} // namespace
} // namespace corvenna
