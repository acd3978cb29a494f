#include "engine/asr/batch/tdt_decoder_state.h"
#include "testing/failure_message.h"
#include "testing/multi_array_values.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::MultiArray;
using testing_support::valuesOf;

TEST(TdtDecoderState, MakeGivesZeroTensorsOfTheLayerCount) {
    for (const std::int64_t layers : {2, 1}) {
        const auto state = TdtDecoderState::make(layers);
        for (const auto& tensor : {state.hiddenState, state.cellState}) {
            EXPECT_EQ(tensor->shape(), (platform::neural::Shape{layers, 1, 640}));
            EXPECT_EQ(tensor->type(), ElementType::Float32);
            EXPECT_EQ(valuesOf(*tensor), std::vector<double>(static_cast<std::size_t>(layers * 640), 0.0));
        }
        EXPECT_FALSE(state.lastToken);
        EXPECT_FALSE(state.predictorOutput);
        EXPECT_FALSE(state.timeJump);
    }
}

TEST(TdtDecoderState, MakeThrowsItsMessageWhenTheTensorsCannotBeHad) {
    const auto message = testing_support::failureMessage([] { TdtDecoderState::make(-1); });
    EXPECT_TRUE(message.starts_with("Failed to allocate decoder state: ")) << message;
    EXPECT_GT(message.size(), std::string("Failed to allocate decoder state: ").size());
}

TEST(TdtDecoderState, IndependentCopyHasItsOwnTensorsAndNoProjection) {
    auto source = TdtDecoderState::make(2);
    source.hiddenState->setValue(3, 1.5);
    source.cellState->setValue(700, -2);
    source.lastToken = 42;
    source.predictorOutput = MultiArray::make({1, 640, 1}, ElementType::Float32);
    source.timeJump = 3;

    auto copy = TdtDecoderState::independentCopy(source);
    EXPECT_EQ(copy.lastToken, 42);
    EXPECT_EQ(copy.timeJump, 3);
    EXPECT_FALSE(copy.predictorOutput);
    EXPECT_EQ(valuesOf(*copy.hiddenState), valuesOf(*source.hiddenState));
    EXPECT_EQ(valuesOf(*copy.cellState), valuesOf(*source.cellState));
    copy.hiddenState->setValue(3, 9);
    EXPECT_EQ(source.hiddenState->value(3), 1.5);

    TdtDecoderState shared = source; // a plain copy shares the tensors
    shared.cellState->setValue(0, 7);
    EXPECT_EQ(source.cellState->value(0), 7);
}

TEST(TdtDecoderState, UpdateAdoptsOnlyTheOutputsPresent) {
    auto state = TdtDecoderState::make(2);
    const auto cell = state.cellState;
    const auto hidden = MultiArray::make({2, 1, 640}, ElementType::Float32);
    state.update(DictionaryFeatureProvider({{"h_out", hidden}}));
    EXPECT_EQ(state.hiddenState, hidden);
    EXPECT_EQ(state.cellState, cell);
}

TEST(TdtDecoderState, ResetClearsEverything) {
    auto state = TdtDecoderState::make(1);
    state.hiddenState->setValue(1, 4);
    state.cellState->setValue(2, 5);
    state.lastToken = 3;
    state.predictorOutput = MultiArray::make({1, 640, 1}, ElementType::Float32);
    state.timeJump = -2;
    state.reset();
    EXPECT_EQ(state.hiddenState->value(1), 0);
    EXPECT_EQ(state.cellState->value(2), 0);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
}

} // namespace
} // namespace corvenna
