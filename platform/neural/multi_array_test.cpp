#include "platform/neural/multi_array.h"
#include "testing/multi_array_values.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

namespace platform::neural {
namespace {

using testing_support::valuesOf;

std::vector<double> iota(std::int64_t n, double start = 0) {
    std::vector<double> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), start);
    return values;
}

void setAll(MultiArray& array, const std::vector<double>& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        array.setValue(static_cast<std::int64_t>(i), values[i]);
}

TEST(MultiArrayLayout, StridesFollowTheRowPadding) {
    struct Case {
        Shape shape;
        std::int64_t rowMultiple;
        Strides strides;
    };
    const Case cases[] = {
        {{5}, 16, {1}},
        {{2, 10}, 16, {16, 1}},
        {{2, 16}, 16, {16, 1}},
        {{2, 17}, 16, {32, 1}},
        {{3, 4, 20}, 16, {128, 32, 1}},
        {{2, 3, 4}, 1, {12, 4, 1}},
        {{1, 1}, 16, {16, 1}},
        {{}, 16, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paddedStrides(c.shape, c.rowMultiple), c.strides) << describeShape(c.shape);
    }
    EXPECT_EQ(contiguousStrides({2, 3, 4}), (Strides{12, 4, 1}));
    EXPECT_THROW(paddedStrides({2, 3}, 0), ArrayError);
    EXPECT_THROW(paddedStrides({2, -3}, 16), ArrayError);
}

TEST(MultiArrayLayout, AllocationsAreAlignedWholeMultiplesOf64Bytes) {
    struct Case {
        Shape shape;
        ElementType type;
        std::int64_t rowMultiple;
        std::size_t bytes;
        std::int64_t count;
    };
    const Case cases[] = {
        {{1}, ElementType::Float32, 16, 64, 1},
        {{2, 10}, ElementType::Float32, 16, 128, 20}, // 32 storage elements
        {{}, ElementType::Float32, 16, 64, 0},
        {{3, 4, 20}, ElementType::Float16, 16, 768, 240},
        {{100}, ElementType::Float64, 1, 832, 100},
        {{7, 3}, ElementType::Int32, 1, 128, 21},
        {{4, 0}, ElementType::Float32, 16, 64, 0},
    };
    for (const auto& c : cases) {
        const auto array = MultiArray::make(c.shape, c.type, {.rowMultiple = c.rowMultiple});
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->rawData()) % 64, 0u) << describeShape(c.shape);
        EXPECT_EQ(array->bufferByteCount(), c.bytes) << describeShape(c.shape);
        EXPECT_EQ(array->count(), c.count) << describeShape(c.shape);
        EXPECT_EQ(array->type(), c.type);
        EXPECT_EQ(array->shape(), c.shape);
    }
}

TEST(MultiArrayLayout, ZeroFillClearsThePaddingToo) {
    for (int round = 0; round < 4; ++round) { // a freed, dirtied buffer of the same size is likely reused
        auto dirty = MultiArray::make({8, 10}, ElementType::Float32, {.rowMultiple = 16, .zeroFill = false});
        std::memset(dirty->rawData(), 0xAB, dirty->bufferByteCount());
    }
    const auto array = MultiArray::make({8, 10}, ElementType::Float32, {.rowMultiple = 16});
    const auto* bytes = static_cast<const unsigned char*>(array->rawData());
    for (std::size_t i = 0; i < array->bufferByteCount(); ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

TEST(MultiArrayLayout, LargeZeroFilledArraysAreFreshZeroPages) {
    // A megabyte or more: pages of their own, after dirtied buffers of the same size went back; both sides
    // of the size where the fresh pages begin.
    for (const Shape& shape : {Shape{262143}, Shape{262144}, Shape{4, 2048, 128}}) {
        for (int round = 0; round < 3; ++round) {
            auto dirty = MultiArray::make(shape, ElementType::Float32, {.rowMultiple = 1, .zeroFill = false});
            std::memset(dirty->rawData(), 0xAB, dirty->bufferByteCount());
        }
        const auto array = MultiArray::make(shape, ElementType::Float32, {.rowMultiple = 1});
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->rawData()) % 64, 0u) << describeShape(shape);
        const auto* bytes = static_cast<const unsigned char*>(array->rawData());
        for (std::size_t i = 0; i < array->bufferByteCount(); ++i)
            ASSERT_EQ(bytes[i], 0) << describeShape(shape) << " at " << i;
        fill(*array, 2.5);
        EXPECT_EQ(array->value(array->count() - 1), 2.5);
    }
}

TEST(MultiArrayLayout, ContiguityIgnoresStridesOfUnitDimensions) {
    struct Case {
        Shape shape;
        std::int64_t rowMultiple;
        bool contiguous;
    };
    const Case cases[] = {
        {{2, 16}, 16, true}, {{2, 10}, 16, false}, {{1, 10}, 16, true},
        {{10}, 16, true},    {{3, 1, 5}, 1, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            MultiArray::make(c.shape, ElementType::Float32, {.rowMultiple = c.rowMultiple})->isContiguous(),
            c.contiguous)
            << describeShape(c.shape);
    }
    std::vector<float> memory(64);
    const auto oddStride = MultiArray::wrap(memory.data(), 256, {1, 4}, ElementType::Float32, {99, 1}, {});
    EXPECT_TRUE(oddStride->isContiguous());
}

TEST(MultiArrayLayout, RefusesShapesAndStridesThatDoNotFit) {
    EXPECT_THROW(MultiArray::make({2, -1}, ElementType::Float32), ArrayError);
    EXPECT_THROW(MultiArray::make({1LL << 40, 1LL << 40}, ElementType::Float32), AllocationError);
    EXPECT_THROW(MultiArray::make({std::numeric_limits<std::int64_t>::max()}, ElementType::Float64),
                 AllocationError);
    std::vector<float> memory(16);
    EXPECT_THROW(MultiArray::wrap(memory.data(), 64, {2, 8}, ElementType::Float32, {8}, {}), ArrayError);
    EXPECT_THROW(MultiArray::wrap(memory.data(), 64, {2, 8}, ElementType::Float32, {-8, 1}, {}), ArrayError);
    EXPECT_THROW(MultiArray::wrap(memory.data(), 64, {2, 9}, ElementType::Float32, {9, 1}, {}), ArrayError);
    EXPECT_THROW(MultiArray::wrap(memory.data(), 64, {16}, ElementType::Float64, {1}, {}), ArrayError);
    EXPECT_THROW(MultiArray::wrap(nullptr, 64, {16}, ElementType::Float32, {1}, {}), ArrayError);
    auto* misaligned = reinterpret_cast<std::byte*>(memory.data()) + 1;
    EXPECT_THROW(MultiArray::wrap(misaligned, 32, {4}, ElementType::Float32, {1}, {}), ArrayError);
}

TEST(MultiArrayAccess, LinearIndicesWalkTheShapeThroughTheStrides) {
    const auto array = MultiArray::make({2, 3}, ElementType::Float32, {.rowMultiple = 4});
    ASSERT_EQ(array->strides(), (Strides{4, 1}));
    setAll(*array, {10, 11, 12, 20, 21, 22});
    const float* data = array->data<float>();
    EXPECT_EQ(std::vector<float>(data, data + 8), (std::vector<float>{10, 11, 12, 0, 20, 21, 22, 0}));
    EXPECT_EQ(array->offsetOf(3), 4);
    EXPECT_EQ(array->offsetAt({1, 2}), 6);
    EXPECT_EQ(array->valueAt({1, 0}), 20);
    array->setValueAt({0, 1}, -1);
    EXPECT_EQ(array->value(1), -1);
}

TEST(MultiArrayAccess, RefusesIndicesOutsideTheArray) {
    const auto array = MultiArray::make({2, 3}, ElementType::Float32);
    EXPECT_THROW(array->value(-1), ArrayError);
    EXPECT_THROW(array->value(6), ArrayError);
    EXPECT_THROW(array->setValue(6, 1), ArrayError);
    EXPECT_THROW(array->valueAt({2, 0}), ArrayError);
    EXPECT_THROW(array->valueAt({0, 3}), ArrayError);
    EXPECT_THROW(array->valueAt({0, -1}), ArrayError);
    EXPECT_THROW(array->valueAt({1}), ArrayError);
    EXPECT_THROW(MultiArray::make({}, ElementType::Float32)->value(0), ArrayError);
}

TEST(MultiArrayAccess, TypedDataMustMatchTheElementType) {
    const auto array = MultiArray::make({4}, ElementType::Float16);
    EXPECT_NO_THROW(array->data<Half>());
    EXPECT_THROW(array->data<float>(), ArrayError);
    EXPECT_THROW(MultiArray::make({4}, ElementType::Int32)->data<float>(), ArrayError);
}

TEST(MultiArrayAccess, ValuesConvertToTheElementType) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        ElementType type;
        double written;
        double read;
    };
    const Case cases[] = {
        {ElementType::Int32, 2.9, 2},
        {ElementType::Int32, -2.9, -2},
        {ElementType::Int32, nan, 0},
        {ElementType::Int32, 1e12, 2147483647},
        {ElementType::Int32, -1e12, -2147483648.0},
        {ElementType::Int32, inf, 2147483647},
        {ElementType::Float16, 65520, inf},
        {ElementType::Float16, 0.1, 0.0999755859375},
        {ElementType::Float16, 1 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40), 1 + std::ldexp(1.0, -10)},
        {ElementType::Float32, 0.1, static_cast<double>(0.1f)},
        {ElementType::Float64, 0.1, 0.1},
    };
    for (const auto& c : cases) {
        const auto array = MultiArray::make({1}, c.type);
        array->setValue(0, c.written);
        EXPECT_EQ(array->value(0), c.read) << toString(c.type) << " " << c.written;
    }
}

TEST(MultiArrayMemory, WrappedMemoryIsReleasedOnceWhenTheLastArrayGoes) {
    std::vector<float> memory(32);
    int released = 0;
    auto array = MultiArray::wrap(memory.data(), memory.size() * sizeof(float), {4, 8}, ElementType::Float32,
                                  {8, 1}, [&](void* data) {
                                      EXPECT_EQ(data, memory.data());
                                      ++released;
                                  });
    auto view = MultiArray::view(*array, 8, {8});
    auto copy = array;
    array.reset();
    copy.reset();
    EXPECT_EQ(released, 0); // the view still holds the memory
    view->setValue(0, 5);
    EXPECT_EQ(memory[8], 5);
    view.reset();
    EXPECT_EQ(released, 1);
}

TEST(MultiArrayMemory, RefusedWrapLeavesTheMemoryToTheCaller) {
    std::vector<float> memory(4);
    int released = 0;
    EXPECT_THROW(
        MultiArray::wrap(memory.data(), 16, {8}, ElementType::Float32, {1}, [&](void*) { ++released; }),
        ArrayError);
    EXPECT_EQ(released, 0);
}

TEST(MultiArrayMemory, ViewsStayInsideTheirSource) {
    const auto source = MultiArray::make({4, 4}, ElementType::Float32); // exactly 64 bytes
    setAll(*source, iota(16));
    const auto last = MultiArray::view(*source, 12, {4});
    EXPECT_EQ(valuesOf(*last), (std::vector<double>{12, 13, 14, 15}));
    EXPECT_THROW(MultiArray::view(*source, 13, {4}), ArrayError);
    EXPECT_THROW(MultiArray::view(*source, -1, {4}), ArrayError);
    EXPECT_THROW(MultiArray::view(*source, 17, {0}), ArrayError);
    // Strides that reach further than stride[0] x shape[0] suggests are measured by their real reach.
    EXPECT_THROW(MultiArray::view(*source, 0, {2, 3}, {1, 8}), ArrayError);
    const auto column = MultiArray::view(*source, 1, {4}, {4});
    EXPECT_EQ(valuesOf(*column), (std::vector<double>{1, 5, 9, 13}));
    EXPECT_TRUE(column->sharesBufferWith(*source));
    const auto nested = MultiArray::view(*column, 4, {3}, {4});
    EXPECT_EQ(valuesOf(*nested), (std::vector<double>{5, 9, 13}));
    EXPECT_THROW(MultiArray::view(*column, 4, {4}, {4}), ArrayError);
}

TEST(MultiArrayCopy, FillSetsEveryElementAndLeavesThePadding) {
    for (const ElementType type :
         {ElementType::Float16, ElementType::Float32, ElementType::Float64, ElementType::Int32}) {
        const auto array = MultiArray::make({3, 5}, type, {.rowMultiple = 16});
        fill(*array, 7);
        EXPECT_EQ(valuesOf(*array), std::vector<double>(15, 7)) << toString(type);
        const auto* bytes = static_cast<const unsigned char*>(array->rawData());
        const std::size_t size = elementSize(type);
        for (std::int64_t offset = 5; offset < 16; ++offset) { // padding of the first row
            for (std::size_t b = 0; b < size; ++b)
                ASSERT_EQ(bytes[offset * size + b], 0) << toString(type);
        }
    }
    const auto strided = MultiArray::make({4, 4}, ElementType::Float32);
    fill(*MultiArray::view(*strided, 0, {2, 2}, {8, 2}), 1);
    EXPECT_EQ(valuesOf(*strided), (std::vector<double>{1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0}));
}

TEST(MultiArrayCopy, CopiesBetweenLayoutsAndElementTypes) {
    struct Case {
        const char* what;
        Shape sourceShape;
        ElementType sourceType;
        std::int64_t sourceRows;
        Shape destinationShape;
        ElementType destinationType;
        std::int64_t destinationRows;
    };
    const Case cases[] = {
        {"same layout", {3, 5}, ElementType::Float32, 1, {3, 5}, ElementType::Float32, 1},
        {"into padded rows", {3, 5}, ElementType::Float32, 1, {3, 5}, ElementType::Float32, 16},
        {"out of padded rows", {3, 5}, ElementType::Float32, 16, {3, 5}, ElementType::Float32, 1},
        {"padded to differently padded", {3, 5}, ElementType::Float32, 8, {3, 5}, ElementType::Float32, 16},
        {"float to half", {3, 5}, ElementType::Float32, 1, {3, 5}, ElementType::Float16, 16},
        {"half to float", {3, 5}, ElementType::Float16, 16, {3, 5}, ElementType::Float32, 1},
        {"float to int", {15}, ElementType::Float32, 1, {15}, ElementType::Int32, 1},
        {"int to double", {5, 3}, ElementType::Int32, 4, {15}, ElementType::Float64, 1},
        {"reshaped", {3, 5}, ElementType::Float32, 16, {5, 3}, ElementType::Float32, 4},
        {"flattened", {3, 5}, ElementType::Float64, 8, {15}, ElementType::Float16, 1},
        {"rank three", {2, 3, 5}, ElementType::Float32, 8, {2, 3, 5}, ElementType::Float16, 16},
    };
    for (const auto& c : cases) {
        const auto source = MultiArray::make(c.sourceShape, c.sourceType, {.rowMultiple = c.sourceRows});
        const auto destination =
            MultiArray::make(c.destinationShape, c.destinationType, {.rowMultiple = c.destinationRows});
        setAll(*source, iota(source->count(), -3));
        copyElements(*source, *destination);
        EXPECT_EQ(valuesOf(*destination), iota(destination->count(), -3)) << c.what;
    }
}

TEST(MultiArrayCopy, CopiesTheLeadingElementsOfALargerSource) {
    const auto source = MultiArray::make({4, 5}, ElementType::Float32, {.rowMultiple = 16});
    setAll(*source, iota(20));
    const auto destination = MultiArray::make({7}, ElementType::Float32);
    copyElements(*source, *destination);
    EXPECT_EQ(valuesOf(*destination), iota(7));
    EXPECT_THROW(copyElements(*destination, *source), ArrayError);
}

TEST(MultiArrayCopy, OverlappingArraysCopyAsThroughATemporary) {
    const auto buffer = MultiArray::make({10}, ElementType::Float32);
    setAll(*buffer, iota(10));
    const auto front = MultiArray::view(*buffer, 0, {2, 4}, {4, 1});
    const auto shifted = MultiArray::view(*buffer, 1, {2, 4}, {4, 1});
    copyElements(*front, *shifted);
    EXPECT_EQ(valuesOf(*buffer), (std::vector<double>{0, 0, 1, 2, 3, 4, 5, 6, 7, 9}));
    copyElements(*buffer, *buffer);
    EXPECT_EQ(valuesOf(*buffer), (std::vector<double>{0, 0, 1, 2, 3, 4, 5, 6, 7, 9}));
}

TEST(MultiArrayCopy, CopyOfAndFloatValuesReadInLinearOrder) {
    const auto source = MultiArray::make({2, 3}, ElementType::Float16, {.rowMultiple = 16});
    setAll(*source, {0.5, 1, 1.5, 2, 2.5, 3});
    const auto copy = copyOf(*source);
    EXPECT_TRUE(copy->isContiguous());
    EXPECT_FALSE(copy->sharesBufferWith(*source));
    EXPECT_EQ(copy->type(), ElementType::Float16);
    EXPECT_EQ(valuesOf(*copy), valuesOf(*source));
    EXPECT_EQ(floatValues(*source), (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3}));
    EXPECT_TRUE(floatValues(*MultiArray::make({}, ElementType::Float32)).empty());
    EXPECT_EQ(floatValues(*source, 4), (std::vector<float>{0.5f, 1, 1.5f, 2}));
    EXPECT_TRUE(floatValues(*source, 0).empty());
    EXPECT_THROW(floatValues(*source, 7), ArrayError);
}

TEST(MultiArray, FloatViewReadsPlainFloatsInPlaceAndConvertsTheRest) {
    const auto plain = MultiArray::make({2, 3}, ElementType::Float32);
    for (std::int64_t i = 0; i < 6; ++i)
        plain->setValue(i, 0.5 * static_cast<double>(i + 1));
    const std::vector<float> expected{0.5f, 1, 1.5f, 2, 2.5f, 3};
    const float* first = plain->data<float>();
    {
        const FloatView view(plain);
        EXPECT_EQ(view.values().data(), first);
        EXPECT_EQ(std::vector<float>(view.values().begin(), view.values().end()), expected);
    }
    // The view keeps its array alive.
    std::optional<FloatView> kept;
    {
        auto owned = MultiArray::make({3}, ElementType::Float32);
        fill(*owned, 7);
        kept.emplace(owned);
    }
    EXPECT_EQ(std::vector<float>(kept->values().begin(), kept->values().end()),
              (std::vector<float>{7, 7, 7}));

    struct Case {
        const char* what;
        MultiArrayPtr array;
    };
    const auto half = MultiArray::make({2, 3}, ElementType::Float16);
    copyElements(*plain, *half);
    const auto padded = MultiArray::make({2, 3}, ElementType::Float32, {.rowMultiple = 16});
    copyElements(*plain, *padded);
    const Case converted[] = {{"float16", half}, {"padded rows", padded}};
    for (const Case& c : converted) {
        const FloatView view(c.array);
        EXPECT_NE(view.values().data(), static_cast<const float*>(c.array->rawData())) << c.what;
        EXPECT_EQ(std::vector<float>(view.values().begin(), view.values().end()), expected) << c.what;
        EXPECT_EQ(view.size(), 6u) << c.what;
        EXPECT_EQ(view[2], 1.5f) << c.what;
    }
    EXPECT_THROW(FloatView(nullptr), ArrayError);
}

} // namespace
} // namespace platform::neural
