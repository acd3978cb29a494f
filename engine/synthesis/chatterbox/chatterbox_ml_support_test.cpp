#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_ml_support.h"
#include "testing/multi_array_values.h"
#include "testing/test_models.h"

#include <functional>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::Half;
using platform::neural::MultiArray;

std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.kind(), ChatterboxError::Kind::processingFailed);
        return error.what();
    }
    return "no failure";
}

TEST(ChatterboxFloatBuffer, ReadsFloat32RowsInOrder) {
    auto array = MultiArray::make({2, 3}, ElementType::Float32);
    for (int i = 0; i < 6; ++i)
        array->setValue(i, i + 0.5);
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(*array),
              (std::vector<float>{0.5F, 1.5F, 2.5F, 3.5F, 4.5F, 5.5F}));
}

TEST(ChatterboxFloatBuffer, ReadsHalfRowsAndSkipsTheStorageBetweenThem) {
    std::vector<Half> storage(15);
    for (int i = 0; i < 15; ++i)
        storage[static_cast<std::size_t>(i)] = platform::neural::toHalf(static_cast<float>(i));
    const auto array =
        MultiArray::wrap(storage.data(), storage.size() * 2, {1, 3, 4}, ElementType::Float16, {15, 5, 1}, {});
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(*array),
              (std::vector<float>{0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13}));
}

TEST(ChatterboxFloatBuffer, RefusesStridesBeforeTypes) {
    std::vector<float> storage(8);
    const auto columns =
        MultiArray::wrap(storage.data(), storage.size() * 4, {4, 2}, ElementType::Float32, {1, 4}, {});
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::floatBuffer(*columns); }),
              "Chatterbox synthesis failed: innermost stride [1, 4] unsupported");
    std::vector<std::int32_t> integers(8);
    const auto stridedInts =
        MultiArray::wrap(integers.data(), integers.size() * 4, {4}, ElementType::Int32, {2}, {});
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::floatBuffer(*stridedInts); }),
              "Chatterbox synthesis failed: innermost stride [2] unsupported");
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::floatBuffer(*MultiArray::make({4}, ElementType::Int32)); }),
              "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104");
    EXPECT_EQ(
        failure([&] { ChatterboxMLSupport::floatBuffer(*MultiArray::make({4}, ElementType::Float64)); }),
        "Chatterbox synthesis failed: unexpected MLMultiArray dataType 65600");
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::floatBuffer(*MultiArray::make({}, ElementType::Float32)); }),
              "Chatterbox synthesis failed: innermost stride [] unsupported");
}

TEST(ChatterboxSeedState, WritesTheLayersAndWordsRefusalsAsSynthesisFailures) {
    const auto model = testing_support::loadTinyModel(testing_support::onnxTestModel("layer_caches"));
    const auto state = model->makeState();
    auto keys = MultiArray::make({24}, ElementType::Float32);
    auto values = MultiArray::make({24}, ElementType::Float16);
    for (int i = 0; i < 24; ++i) {
        keys->setValue(i, i);
        values->setValue(i, -i);
    }
    ChatterboxMLSupport::seedState(*state, *keys, *values, 2, 12);
    EXPECT_EQ(testing_support::valuesOf(*state->buffer("kv_k_1"))[0], 12.0);
    EXPECT_EQ(testing_support::valuesOf(*state->buffer("kv_v_1"))[11], -23.0);

    EXPECT_EQ(failure([&] {
                  ChatterboxMLSupport::seedState(*state, *MultiArray::make({24}, ElementType::Int32), *values,
                                                 2, 12);
              }),
              "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104");
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::seedState(*state, *keys, *values, 3, 8); }),
              "Chatterbox synthesis failed: the decoder state has no buffer \"kv_k_2\"");
    EXPECT_EQ(
        failure([&] { ChatterboxMLSupport::seedState(*state, *keys, *values, 1, 13); }),
        "Chatterbox synthesis failed: the decoder state buffer \"kv_k_0\" holds 12 values; a layer has 13");
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::seedState(*state, *keys, *values, 2, 13); }),
              "Chatterbox synthesis failed: keys holds 24 values; the layers need 26");
}

} // namespace
} // namespace corvenna
