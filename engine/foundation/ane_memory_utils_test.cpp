#include "engine/foundation/ane_memory_utils.h"
#include "testing/multi_array_values.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace corvenna {
namespace {

using platform::neural::ArrayError;
using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::Shape;
using platform::neural::Strides;
using testing_support::valuesOf;
using Kind = ANEMemoryUtils::ANEMemoryError::Kind;

std::vector<double> iota(std::int64_t n) {
    std::vector<double> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), 1.0);
    return values;
}

void setAll(MultiArray& array, const std::vector<double>& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        array.setValue(static_cast<std::int64_t>(i), values[i]);
}

template <class Body> void expectMemoryError(Kind kind, Body body) {
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const ANEMemoryUtils::ANEMemoryError& error) {
        EXPECT_EQ(error.kind(), kind);
    }
}

TEST(ANEMemoryUtils, StridePadsRowsToSixteenElements) {
    struct Case {
        Shape shape;
        Strides strides;
    };
    const Case cases[] = {
        {{5}, {1}}, {{2, 10}, {16, 1}}, {{2, 16}, {16, 1}}, {{3, 4, 20}, {128, 32, 1}}, {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(ElementType::Float16), 2u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(ElementType::Float64), 8u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(ElementType::Int32), 4u);
}

TEST(ANEMemoryUtils, AlignedArraysOccupyWholeMultiplesOf64Bytes) {
    struct Case {
        Shape shape;
        std::size_t bytes;
    };
    const Case cases[] = {{{1}, 64}, {{2, 10}, 128}, {{}, 64}, {{5}, 64}, {{3, 4, 20}, 1536}};
    for (const auto& c : cases) {
        const auto array = ANEMemoryUtils::createAlignedArray(c.shape, ElementType::Float32, true);
        EXPECT_EQ(array->bufferByteCount(), c.bytes) << platform::neural::describeShape(c.shape);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->rawData()) % ANEMemoryUtils::aneAlignment, 0u);
        EXPECT_EQ(array->strides(), ANEMemoryUtils::calculateOptimalStrides(c.shape));
    }
    const auto cleared = ANEMemoryUtils::createAlignedArray({2, 10}, ElementType::Float32, true);
    const float* data = cleared->data<float>();
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(data[i], 0.0f) << i; // padding elements included
    expectMemoryError(Kind::allocationFailed, [] {
        ANEMemoryUtils::createAlignedArray({1LL << 40, 1LL << 30}, ElementType::Float32, false);
    });
    EXPECT_THROW(ANEMemoryUtils::createAlignedArray({-1}, ElementType::Float32, true), ArrayError);
}

TEST(ANEMemoryUtils, StrideAwareCopyMovesEveryRowBetweenLayouts) {
    struct Case {
        const char* what;
        std::int64_t fromRows;
        std::int64_t toRows;
    };
    const Case cases[] = {
        {"same strides", 16, 16}, {"dense into padded", 1, 16}, {"padded into dense", 16, 1}};
    for (const auto& c : cases) {
        const auto from = MultiArray::make({3, 2, 10}, ElementType::Float32, {.rowMultiple = c.fromRows});
        const auto to = MultiArray::make({3, 2, 10}, ElementType::Float32, {.rowMultiple = c.toRows});
        setAll(*from, iota(60));
        ANEMemoryUtils::strideAwareCopy(*from, *to);
        EXPECT_EQ(valuesOf(*to), iota(60)) << c.what;
    }
    const auto oneRow = MultiArray::make({7}, ElementType::Float16);
    setAll(*oneRow, iota(7));
    const auto oneRowCopy = MultiArray::make({7}, ElementType::Float16);
    ANEMemoryUtils::strideAwareCopy(*oneRow, *oneRowCopy);
    EXPECT_EQ(valuesOf(*oneRowCopy), iota(7));
    const auto empty = ANEMemoryUtils::createAlignedArray({}, ElementType::Float32, true);
    EXPECT_NO_THROW(ANEMemoryUtils::strideAwareCopy(*empty, *empty));
}

TEST(ANEMemoryUtils, StrideAwareCopyStaysInsideViewsThatEndBeforeTheirLastRowsPadding) {
    // Both arrays end 6 elements short of strides[0] x shape[0]: a block copy of that extent would overrun.
    std::vector<float> source(26), destination(26);
    std::iota(source.begin(), source.end(), 0.0f);
    const auto from = MultiArray::wrap(source.data(), 26 * 4, {2, 10}, ElementType::Float32, {16, 1}, {});
    const auto to = MultiArray::wrap(destination.data(), 26 * 4, {2, 10}, ElementType::Float32, {16, 1}, {});
    ANEMemoryUtils::strideAwareCopy(*from, *to);
    EXPECT_EQ(valuesOf(*to), valuesOf(*from));
}

TEST(ANEMemoryUtils, StrideAwareCopyRefusesArraysOutsideItsContract) {
    const auto a = MultiArray::make({2, 4}, ElementType::Float32);
    const auto otherShape = MultiArray::make({4, 2}, ElementType::Float32);
    const auto otherType = MultiArray::make({2, 4}, ElementType::Float16);
    const auto big = MultiArray::make({2, 8}, ElementType::Float32);
    const auto columns = MultiArray::view(*big, 0, {2, 4}, {8, 2});
    EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(*a, *otherShape), ArrayError);
    EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(*a, *otherType), ArrayError);
    EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(*a, *columns), ArrayError);
}

TEST(ANEMemoryUtils, ZeroCopyViewsMayEndExactlyAtTheEndOfTheirSource) {
    const auto source = ANEMemoryUtils::createAlignedArray({4, 16}, ElementType::Float32, true);
    setAll(*source, iota(64));
    const auto last = ANEMemoryUtils::createZeroCopyView(*source, 48, {16}, std::nullopt);
    EXPECT_EQ(last->value(0), 49);
    EXPECT_TRUE(last->sharesBufferWith(*source));
    last->setValue(15, -1);
    EXPECT_EQ(source->value(63), -1);
    expectMemoryError(Kind::invalidShape,
                      [&] { ANEMemoryUtils::createZeroCopyView(*source, 49, {16}, std::nullopt); });
    // Explicit strides that reach further than strides[0] x shape[0] are caught by the array itself.
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(*source, 0, {2, 40}, Strides{1, 2}), ArrayError);
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(*source, -1, {4}, std::nullopt), ArrayError);
    const auto rows = ANEMemoryUtils::createZeroCopyView(*source, 16, {2, 8}, Strides{16, 1});
    EXPECT_EQ(rows->valueAt({1, 0}), 33);
}

TEST(ANEMemoryUtils, ConvertsFloatsToHalvesThroughBothLayouts) {
    // A dense source and a padded result: element i must land on element i, not on storage position i.
    const auto source = MultiArray::make({2, 10}, ElementType::Float32);
    setAll(*source, {0.1, 1, 2, 3, 4, 5, 6, 7, 8, 65520, -1, -2, -3, -4, -5, -6, -7, -8, -9, 1e-8});
    const auto half = ANEMemoryUtils::convertToFloat16(*source);
    EXPECT_EQ(half->type(), ElementType::Float16);
    EXPECT_EQ(half->strides(), (Strides{16, 1}));
    const auto values = valuesOf(*half);
    EXPECT_EQ(values[0], 0.0999755859375);
    EXPECT_EQ(values[9], std::numeric_limits<double>::infinity());
    EXPECT_EQ(values[10], -1);
    EXPECT_EQ(values[18], -9);
    EXPECT_EQ(values[19], 0);
    expectMemoryError(Kind::unsupportedDataType,
                      [] { ANEMemoryUtils::convertToFloat16(*MultiArray::make({4}, ElementType::Float64)); });
}

TEST(ANEMemoryUtils, ErrorsCompareByCase) {
    using Error = ANEMemoryUtils::ANEMemoryError;
    EXPECT_EQ(Error(Kind::invalidShape), Error(Kind::invalidShape));
    EXPECT_FALSE(Error(Kind::invalidShape) == Error(Kind::allocationFailed));
    EXPECT_EQ(std::string(Error(Kind::unsupportedDataType).what()),
              "The operation couldn’t be completed. (Corvenna.ANEMemoryUtils.ANEMemoryError error 2.)");
}

TEST(ANEMemoryUtils, PrefetchReadsAnyArray) {
    EXPECT_NO_THROW(prefetchToNeuralEngine(*MultiArray::make({}, ElementType::Float32)));
    EXPECT_NO_THROW(
        prefetchToNeuralEngine(*MultiArray::make({3, 5}, ElementType::Float16, {.rowMultiple = 16})));
}

} // namespace
} // namespace corvenna
