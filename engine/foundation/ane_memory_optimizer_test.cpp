#include "engine/foundation/ane_memory_optimizer.h"
#include "testing/multi_array_values.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

using platform::neural::ArrayError;
using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using testing_support::valuesOf;

TEST(ANEMemoryOptimizer, PoolsOneArrayPerKeyShapeAndType) {
    ANEMemoryOptimizer optimizer;
    const auto first = optimizer.getPooledBuffer("audio", {1, 160}, ElementType::Float32);
    first->setValue(3, 7);
    const auto again = optimizer.getPooledBuffer("audio", {1, 160}, ElementType::Float32);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->value(3), 7); // not cleared

    const auto reshaped = optimizer.getPooledBuffer("audio", {2, 160}, ElementType::Float32);
    EXPECT_NE(reshaped, first);
    EXPECT_EQ(optimizer.getPooledBuffer("audio", {2, 160}, ElementType::Float32), reshaped);
    const auto retyped = optimizer.getPooledBuffer("audio", {2, 160}, ElementType::Float16);
    EXPECT_NE(retyped, reshaped);
    EXPECT_NE(optimizer.getPooledBuffer("mask", {2, 160}, ElementType::Float16), retyped);

    retyped->setValue(0, 1);
    optimizer.initializePooledBuffer("audio", {2, 160}, ElementType::Float16);
    const auto fresh = optimizer.getPooledBuffer("audio", {2, 160}, ElementType::Float16);
    EXPECT_NE(fresh, retyped);
    EXPECT_EQ(fresh->value(0), 0);

    optimizer.clearBufferPool();
    EXPECT_NE(optimizer.getPooledBuffer("audio", {2, 160}, ElementType::Float16), fresh);
}

TEST(ANEMemoryOptimizer, AFailedAllocationLeavesThePoolAsItWas) {
    ANEMemoryOptimizer optimizer;
    const auto kept = optimizer.getPooledBuffer("audio", {4}, ElementType::Float32);
    for (const auto& shape : {platform::neural::Shape{1LL << 40, 1LL << 30}, platform::neural::Shape{-1}}) {
        try {
            optimizer.getPooledBuffer("audio", shape, ElementType::Float32);
            ADD_FAILURE() << "allocated";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), DiarizerError::Kind::memoryAllocationFailed);
            EXPECT_STREQ(error.what(), "Failed to allocate ANE-aligned memory.");
        }
    }
    EXPECT_EQ(optimizer.getPooledBuffer("audio", {4}, ElementType::Float32), kept);
}

TEST(ANEMemoryOptimizer, ThreadsAskingForOneKeyShareOneArray) {
    ANEMemoryOptimizer optimizer;
    std::vector<MultiArrayPtr> seen(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&, i] {
                for (int round = 0; round < 50; ++round)
                    seen[i] = optimizer.getPooledBuffer("shared", {64}, ElementType::Float32);
            });
        }
    }
    for (const auto& array : seen)
        EXPECT_EQ(array, seen[0]);
}

TEST(ANEMemoryOptimizer, OptimizedCopyFillsFromTheOffsetAndPads) {
    struct Case {
        const char* what;
        std::size_t sourceCount;
        std::int64_t offset;
        bool pad;
        std::vector<double> expected;
    };
    const std::vector<double> ninths(16, 9);
    const Case cases[] = {
        {"ten values, padded", 10, 4, true, {9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}},
        {"ten values, not padded", 10, 4, false, {9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 9}},
        {"twenty values are cut", 20, 4, true, {9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"offset at the end", 5, 16, true, ninths},
        {"nothing to copy, padded", 0, 0, true, std::vector<double>(16, 0)},
    };
    ANEMemoryOptimizer optimizer;
    for (const auto& c : cases) {
        std::vector<float> source(c.sourceCount);
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<float>(i + 1);
        const auto destination = optimizer.createAlignedArray({16}, ElementType::Float32);
        platform::neural::fill(*destination, 9);
        optimizer.optimizedCopy(source, *destination, c.offset, c.pad);
        EXPECT_EQ(valuesOf(*destination), c.expected) << c.what;
    }
}

TEST(ANEMemoryOptimizer, OptimizedCopyWritesElementsOfPaddedRowsAndChecksItsOffset) {
    ANEMemoryOptimizer optimizer;
    const auto padded = optimizer.createAlignedArray({2, 10}, ElementType::Float32);
    std::vector<float> source(15);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<float>(i + 1);
    platform::neural::fill(*padded, 9);
    optimizer.optimizedCopy(source, *padded, 2, true);
    EXPECT_EQ(valuesOf(*padded),
              (std::vector<double>{9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0}));
    for (int i = 10; i < 16; ++i)
        EXPECT_EQ(padded->data<float>()[i], 0.0f) << "padding " << i;

    EXPECT_THROW(optimizer.optimizedCopy(source, *padded, 21, false), ArrayError);
    EXPECT_THROW(optimizer.optimizedCopy(source, *padded, -1, false), ArrayError);

    const auto integers = MultiArray::make({4}, ElementType::Int32);
    optimizer.optimizedCopy(source, *integers, 0, true); // not a float array: left alone
    EXPECT_EQ(valuesOf(*integers), (std::vector<double>{0, 0, 0, 0}));
}

TEST(ANEMemoryOptimizer, ViewsBeyondTheSourceAreInvalidArrayBounds) {
    ANEMemoryOptimizer optimizer;
    const auto source = optimizer.createAlignedArray({2, 16}, ElementType::Float32);
    source->setValue(16, 5);
    const auto secondRow = optimizer.createZeroCopyView(*source, {16}, 16);
    EXPECT_EQ(secondRow->value(0), 5);
    try {
        optimizer.createZeroCopyView(*source, {16}, 17);
        ADD_FAILURE() << "view made";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), DiarizerError::Kind::invalidArrayBounds);
    }
}

} // namespace
} // namespace corvenna
