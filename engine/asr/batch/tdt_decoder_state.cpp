#include "engine/asr/batch/tdt_decoder_state.h"

#include "engine/foundation/ane_memory_utils.h"
#include "engine/foundation/corvenna_error.h"
#include "engine/foundation/ml_multi_array_data.h"

namespace corvenna {

using platform::neural::ElementType;
using platform::neural::MultiArray;

TdtDecoderState::TdtDecoderState(std::int64_t decoderLayers) {
    const platform::neural::Shape shape{decoderLayers, 1, predictionWidth};
    hiddenState = ANEMemoryUtils::createAlignedArray(shape, ElementType::Float32, true);
    cellState = ANEMemoryUtils::createAlignedArray(shape, ElementType::Float32, true);
    resetData(*hiddenState, 0);
    resetData(*cellState, 0);
}

TdtDecoderState TdtDecoderState::make(std::int64_t decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const std::exception& error) {
        throw Error(std::string("Failed to allocate decoder state: ") + error.what());
    }
}

TdtDecoderState TdtDecoderState::independentCopy(const TdtDecoderState& other) {
    TdtDecoderState copy;
    copy.hiddenState = MultiArray::make(other.hiddenState->shape(), ElementType::Float32);
    copy.cellState = MultiArray::make(other.cellState->shape(), ElementType::Float32);
    copyData(*copy.hiddenState, *other.hiddenState);
    copyData(*copy.cellState, *other.cellState);
    copy.lastToken = other.lastToken;
    copy.timeJump = other.timeJump;
    return copy;
}

void TdtDecoderState::update(const platform::neural::FeatureProvider& output) {
    if (auto hidden = output.multiArray("h_out"))
        hiddenState = std::move(hidden);
    if (auto cell = output.multiArray("c_out"))
        cellState = std::move(cell);
}

void TdtDecoderState::reset() {
    resetData(*hiddenState, 0);
    resetData(*cellState, 0);
    lastToken.reset();
    predictorOutput.reset();
    timeJump.reset();
}

} // namespace corvenna
