#include "engine/asr/batch/encoder_frame_view.h"

#include "engine/foundation/asr_error.h"
#include "engine/foundation/vector_ops.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace corvenna {

using platform::neural::ElementType;

EncoderFrameView::EncoderFrameView(platform::neural::MultiArrayPtr encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize)
    : hiddenSize_(expectedHiddenSize) {
    const auto& shape = encoderOutput->shape();
    if (shape.size() != 3)
        throw ASRError::processingFailed("Invalid encoder output shape: " +
                                         platform::neural::describeShape(shape));
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis_ = 1;
        timeAxis_ = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis_ = 2;
        timeAxis_ = 1;
    } else {
        throw ASRError::processingFailed(
            "Encoder hidden size mismatch: " + platform::neural::describeShape(shape) + ", expected " +
            std::to_string(expectedHiddenSize));
    }
    const auto& strides = encoderOutput->strides();
    timeStride_ = strides[static_cast<std::size_t>(timeAxis_)];
    hiddenStride_ = strides[static_cast<std::size_t>(hiddenAxis_)];
    count_ = std::min(shape[static_cast<std::size_t>(timeAxis_)], validLength);
    if (count_ < 1)
        throw ASRError::processingFailed("Encoder output has no frames");
    if (encoderOutput->type() != ElementType::Float32) {
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         std::string(platform::toString(encoderOutput->type())));
    }
    basePointer_ = encoderOutput->data<float>();
    array_ = std::move(encoderOutput);
}

void EncoderFrameView::copyFrame(std::int64_t index, float* destination,
                                 std::int64_t destinationStride) const {
    if (index < 0 || index >= count_)
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    const float* frame = basePointer_ + index * timeStride_ + timeBaseOffset_;
    if (hiddenStride_ == 0)
        throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!vector_ops::fitsInt32(hiddenSize_))
        throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!vector_ops::fitsInt32(hiddenStride_))
        throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!vector_ops::fitsInt32(destinationStride))
        throw ASRError::processingFailed("Destination stride exceeds supported range");
    if (hiddenStride_ == 1 && destinationStride == 1) {
        if (frame != destination)
            std::memmove(destination, frame, static_cast<std::size_t>(hiddenSize_) * sizeof(float));
        return;
    }
    vector_ops::stridedCopy(frame, hiddenStride_, destination, destinationStride, hiddenSize_);
}

} // namespace corvenna
