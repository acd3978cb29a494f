#include "engine/foundation/seed_state.h"
#include "testing/multi_array_values.h"
#include "testing/test_models.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numeric>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using testing_support::valuesOf;

constexpr std::int64_t kLayerElements = 12; // [2, 2, 3]

std::shared_ptr<platform::neural::State> freshState() {
    static const auto model = testing_support::loadTinyModel(testing_support::onnxTestModel("layer_caches"));
    return model->makeState();
}

// count values start, start + 1, ... in a [count / 6, 2, 3] array of the given type.
MultiArrayPtr counting(ElementType type, std::int64_t count, double start) {
    auto array = MultiArray::make({count / 6, 2, 3}, type);
    for (std::int64_t i = 0; i < count; ++i)
        array->setValue(i, start + static_cast<double>(i));
    return array;
}

std::vector<double> range(double start, std::int64_t count) {
    std::vector<double> values(static_cast<std::size_t>(count));
    std::iota(values.begin(), values.end(), start);
    return values;
}

TEST(SeedState, WritesEachLayersBlockIntoItsNamedBuffers) {
    for (const auto type : {ElementType::Float32, ElementType::Float16}) {
        const auto state = freshState();
        seedState(*state, *counting(type, 24, 0), *counting(type, 24, 100),
                  {.layerCount = 2, .layerElements = 12});
        EXPECT_EQ(valuesOf(*state->buffer("kv_k_0")), range(0, 12));
        EXPECT_EQ(valuesOf(*state->buffer("kv_k_1")), range(12, 12));
        EXPECT_EQ(valuesOf(*state->buffer("kv_v_0")), range(100, 12));
        EXPECT_EQ(valuesOf(*state->buffer("kv_v_1")), range(112, 12));
    }
}

TEST(SeedState, RoundsToHalfPrecisionToNearestEven) {
    const auto state = freshState();
    auto keys = MultiArray::make({2, 2, 3}, ElementType::Float32);
    keys->setValue(0, 2049.0);    // halfway between 2048 and 2050: the even 2048
    keys->setValue(1, 2051.0);    // halfway between 2050 and 2052: the even 2052
    keys->setValue(2, 70000.0);   // beyond the largest half: infinity
    keys->setValue(3, 1.0 / 3.0); // 0.333251953125 in half precision
    seedState(*state, *keys, *keys, {.layerCount = 1, .layerElements = 12});
    const auto buffer = state->buffer("kv_k_0");
    EXPECT_EQ(buffer->value(0), 2048.0);
    EXPECT_EQ(buffer->value(1), 2052.0);
    EXPECT_TRUE(std::isinf(buffer->value(2)));
    EXPECT_EQ(buffer->value(3), 0.333251953125);
}

TEST(SeedState, FillsFloat32BuffersAndCustomNames) {
    const auto state = freshState();
    seedState(*state, *counting(ElementType::Float16, 12, 5), *counting(ElementType::Float32, 12, -5),
              {.layerCount = 1, .layerElements = 12, .keyPrefix = "wide_k_", .valuePrefix = "wide_v_"});
    EXPECT_EQ(valuesOf(*state->buffer("wide_k_0")), range(5, 12));
    EXPECT_EQ(valuesOf(*state->buffer("wide_v_0")), range(-5, 12));
}

TEST(SeedState, ReadsStridedSourcesInTheirLinearOrder) {
    // Rows of 3 values padded to 16 elements: the padding must not leak into the state.
    auto keys = MultiArray::make({4, 2, 3}, ElementType::Float32, {.rowMultiple = 16});
    ASSERT_FALSE(keys->isContiguous());
    for (std::int64_t i = 0; i < 24; ++i)
        keys->setValue(i, static_cast<double>(i));
    const auto state = freshState();
    seedState(*state, *keys, *keys, {.layerCount = 2, .layerElements = 12});
    EXPECT_EQ(valuesOf(*state->buffer("kv_k_1")), range(12, 12));
    EXPECT_EQ(valuesOf(*state->buffer("kv_v_0")), range(0, 12));
}

TEST(SeedState, LayerBlocksNeedNotEndOnARow) {
    // Layers of 4 values cut the [.., 2, 3] rows; buffers hold more than a layer and keep the rest zero.
    const auto state = freshState();
    seedState(*state, *counting(ElementType::Float32, 12, 1), *counting(ElementType::Float32, 12, 1),
              {.layerCount = 2, .layerElements = 4});
    const std::vector<double> second = {5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(valuesOf(*state->buffer("kv_k_1")), second);
}

TEST(SeedState, RefusesWhatDoesNotFitBeforeWritingAnything) {
    struct Case {
        const char* name;
        MultiArrayPtr keys;
        SeedStateLayout layout;
        SeedStateError::Kind kind;
        std::string message;
    };
    auto int32 = MultiArray::make({2, 2, 3}, ElementType::Int32);
    const auto backing = counting(ElementType::Float32, 24, 0);
    auto transposed = MultiArray::wrap(backing->rawData(), 24 * 4, {3, 8}, ElementType::Float32, {1, 3}, {});
    const Case cases[] = {
        {"int32 source",
         int32,
         {.layerCount = 1, .layerElements = 12},
         SeedStateError::Kind::elementType,
         "keys: unexpected element type 131104"},
        {"column-major source",
         transposed,
         {.layerCount = 1, .layerElements = 12},
         SeedStateError::Kind::innermostStride,
         "keys: innermost stride [1, 3] unsupported"},
        {"short source",
         counting(ElementType::Float32, 18, 0),
         {.layerCount = 2, .layerElements = 12},
         SeedStateError::Kind::sourceTooShort,
         "keys holds 18 values; the layers need 24"},
        {"missing layer",
         counting(ElementType::Float32, 36, 0),
         {.layerCount = 3, .layerElements = 12},
         SeedStateError::Kind::missingBuffer,
         "the decoder state has no buffer \"kv_k_2\""},
        {"small buffer",
         counting(ElementType::Float32, 12, 0),
         {.layerCount = 1, .layerElements = 12, .keyPrefix = "short_k_", .valuePrefix = "short_v_"},
         SeedStateError::Kind::bufferTooSmall,
         "the decoder state buffer \"short_k_0\" holds 8 values; a layer has 12"},
    };
    for (const auto& c : cases) {
        const auto state = freshState();
        auto values = counting(ElementType::Float32, 36, 1);
        try {
            seedState(*state, *c.keys, *values, c.layout);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SeedStateError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
        EXPECT_EQ(valuesOf(*state->buffer("kv_v_0")), std::vector<double>(12, 0.0)) << c.name;
        EXPECT_EQ(valuesOf(*state->buffer("kv_k_0")), std::vector<double>(12, 0.0)) << c.name;
    }
}

TEST(SeedState, CarriesTheStridesAndTypeCodeOfARefusedSource) {
    const auto state = freshState();
    auto values = counting(ElementType::Float32, 12, 0);
    try {
        seedState(*state, *values, *MultiArray::make({12}, ElementType::Float64),
                  {.layerCount = 1, .layerElements = 12});
        FAIL();
    } catch (const SeedStateError& error) {
        EXPECT_EQ(error.typeCode, 65600);
        EXPECT_EQ(std::string(error.what()), "values: unexpected element type 65600");
    }
    auto scalar = MultiArray::make({}, ElementType::Float32);
    try {
        seedState(*state, *scalar, *values, {.layerCount = 0, .layerElements = 12});
        FAIL();
    } catch (const SeedStateError& error) {
        EXPECT_TRUE(error.strides.empty());
        EXPECT_EQ(std::string(error.what()), "keys: innermost stride [] unsupported");
    }
}

TEST(SeedState, ZeroLayersWriteNothing) {
    const auto state = freshState();
    auto values = counting(ElementType::Float32, 12, 1);
    seedState(*state, *values, *values, {.layerCount = 0, .layerElements = 12});
    EXPECT_EQ(valuesOf(*state->buffer("kv_k_0")), std::vector<double>(12, 0.0));
}

} // namespace
} // namespace corvenna
