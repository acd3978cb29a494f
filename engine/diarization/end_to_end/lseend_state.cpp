#include "engine/diarization/end_to_end/lseend_state.h"

#include "engine/foundation/ane_memory_utils.h"

namespace corvenna {
namespace {

namespace neural = platform::neural;

neural::MultiArrayPtr zeroArray(const neural::Shape& shape) {
    auto array = ANEMemoryUtils::createAlignedArray(shape, neural::ElementType::Float32, true);
    neural::fill(*array, 0.0);
    return array;
}

neural::MultiArrayPtr copyArray(const neural::MultiArray& source) {
    auto copy = ANEMemoryUtils::createAlignedArray(source.shape(), source.type(), true);
    ANEMemoryUtils::strideAwareCopy(source, *copy);
    return copy;
}

} // namespace

LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : encRetKv_(zeroArray({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()})),
      encRetScale_(zeroArray({m.encNLayers, 1})),
      encConvCache_(zeroArray({m.encNLayers, 1, m.convKernelSize, m.nUnits})),
      cnnWindow_(zeroArray({1, m.nUnits, 2 * m.convDelay})),
      decRetKv_(zeroArray({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()})),
      decRetScale_(zeroArray({m.decNLayers, 1})) {}

LSEENDState::LSEENDState(neural::MultiArrayPtr encRetKv, neural::MultiArrayPtr encRetScale,
                         neural::MultiArrayPtr encConvCache, neural::MultiArrayPtr cnnWindow,
                         neural::MultiArrayPtr decRetKv, neural::MultiArrayPtr decRetScale)
    : encRetKv_(std::move(encRetKv)), encRetScale_(std::move(encRetScale)),
      encConvCache_(std::move(encConvCache)), cnnWindow_(std::move(cnnWindow)),
      decRetKv_(std::move(decRetKv)), decRetScale_(std::move(decRetScale)) {}

void LSEENDState::reset() {
    for (const auto* array :
         {&encRetKv_, &encRetScale_, &encConvCache_, &cnnWindow_, &decRetKv_, &decRetScale_})
        neural::fill(**array, 0.0);
}

LSEENDState LSEENDState::copy() const {
    return LSEENDState(copyArray(*encRetKv_), copyArray(*encRetScale_), copyArray(*encConvCache_),
                       copyArray(*cnnWindow_), copyArray(*decRetKv_), copyArray(*decRetScale_));
}

void LSEENDState::copy(LSEENDState& to) const {
    ANEMemoryUtils::strideAwareCopy(*encRetKv_, *to.encRetKv_);
    ANEMemoryUtils::strideAwareCopy(*encRetScale_, *to.encRetScale_);
    ANEMemoryUtils::strideAwareCopy(*encConvCache_, *to.encConvCache_);
    ANEMemoryUtils::strideAwareCopy(*cnnWindow_, *to.cnnWindow_);
    ANEMemoryUtils::strideAwareCopy(*decRetKv_, *to.decRetKv_);
    ANEMemoryUtils::strideAwareCopy(*decRetScale_, *to.decRetScale_);
}

} // namespace corvenna
