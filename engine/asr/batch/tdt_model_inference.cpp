#include "engine/asr/batch/tdt_model_inference.h"

#include "engine/asr/batch/tdt_decoder_state.h"
#include "engine/foundation/ane_memory_utils.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/vector_ops.h"

#include <string>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

MultiArrayPtr requiredOutput(const platform::neural::FeatureProvider& output, std::string_view name) {
    auto array = output.multiArray(name);
    if (!array)
        throw ASRError::processingFailed("Joint decision output missing " + std::string(name));
    return array;
}

void requireType(const MultiArray& array, ElementType type, std::string_view key) {
    if (array.type() != type) {
        throw ASRError::processingFailed("Expected " + std::string(platform::toString(type)) + " for " +
                                         std::string(key) + ", got " +
                                         std::to_string(typeCode(array.type())));
    }
}

} // namespace

void setOutputBackings(platform::neural::PredictionOptions& options,
                       std::initializer_list<std::pair<std::string_view, MultiArrayPtr>> backings) {
    bool same = options.outputBackings.size() == backings.size();
    for (auto it = backings.begin(); same && it != backings.end(); ++it) {
        const auto found = options.outputBackings.find(it->first);
        same = found != options.outputBackings.end() && found->second == it->second;
    }
    if (same)
        return;
    options.outputBackings.clear();
    for (const auto& [name, array] : backings)
        options.outputBackings.emplace(std::string(name), array);
}

TdtJointDecision TdtModelInference::runJointPrepared(
    const EncoderFrameView& encoderFrames, std::int64_t timeIndex, const MultiArray& preparedDecoderStep,
    const platform::neural::Model& model, const MultiArray& encoderStep, float* encoderDest,
    std::int64_t encoderDestStride, const platform::neural::FeatureProvider& inputProvider,
    const MultiArrayPtr& tokenIdBacking, const MultiArrayPtr& tokenProbBacking,
    const MultiArrayPtr& durationBacking, bool needsTopK) {
    encoderFrames.copyFrame(timeIndex, encoderDest, encoderDestStride);
    prefetchToNeuralEngine(encoderStep);
    prefetchToNeuralEngine(preparedDecoderStep);
    setOutputBackings(
        predictionOptions,
        {{"token_id", tokenIdBacking}, {"token_prob", tokenProbBacking}, {"duration", durationBacking}});
    const auto output = model.prediction(inputProvider, predictionOptions);

    const auto tokenId = requiredOutput(output, "token_id");
    const auto tokenProb = requiredOutput(output, "token_prob");
    const auto duration = requiredOutput(output, "duration");
    if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1)
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
    requireType(*tokenId, ElementType::Int32, "token_id");
    requireType(*tokenProb, ElementType::Float32, "token_prob");
    requireType(*duration, ElementType::Int32, "duration");

    TdtJointDecision decision;
    decision.token = tokenId->data<std::int32_t>()[0];
    decision.probability = tokenProb->data<float>()[0];
    decision.durationBin = duration->data<std::int32_t>()[0];
    if (needsTopK) {
        auto ids = extractInt32Array(output, "top_k_ids");
        auto logits = extractFloat32Array(output, "top_k_logits");
        if (ids.has_value() != logits.has_value()) {
            throw ASRError::processingFailed(
                "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        }
        if (ids && ids->size() != logits->size()) {
            throw ASRError::processingFailed(
                "Joint decision top-K length mismatch: " + std::to_string(ids->size()) + " vs " +
                std::to_string(logits->size()));
        }
        decision.topKIds = std::move(ids);
        decision.topKLogits = std::move(logits);
    }
    return decision;
}

MultiArrayPtr TdtModelInference::normalizeDecoderProjection(const MultiArray& projection,
                                                            MultiArrayPtr destination) {
    constexpr std::int64_t width = TdtDecoderState::predictionWidth;
    const auto& shape = projection.shape();
    if (shape.size() != 3)
        throw ASRError::processingFailed("Invalid decoder projection rank: " +
                                         platform::neural::describeShape(shape));
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.type() != ElementType::Float32) {
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         std::string(platform::toString(projection.type())));
    }
    std::size_t hiddenAxis = 0;
    std::size_t timeAxis = 0;
    if (shape[2] == width) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == width) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " +
                                         platform::neural::describeShape(shape));
    }
    if (shape[timeAxis] != 1) {
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " +
                                         platform::neural::describeShape(shape));
    }
    if (destination) {
        const auto& target = destination->shape();
        if (destination->type() != ElementType::Float32 || target != platform::neural::Shape{1, width, 1}) {
            std::string sizes;
            for (const auto size : target)
                sizes += (sizes.empty() ? "" : "x") + std::to_string(size);
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + sizes);
        }
    } else {
        destination = ANEMemoryUtils::createAlignedArray({1, width, 1}, ElementType::Float32, true);
    }
    const std::int64_t sourceStride = projection.strides()[hiddenAxis];
    const std::int64_t destinationStride = destination->strides()[1];
    if (!vector_ops::fitsInt32(destinationStride))
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    if (!vector_ops::fitsInt32(sourceStride))
        throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    vector_ops::stridedCopy(projection.data<float>(), sourceStride, destination->data<float>(),
                            destinationStride, width);
    return destination;
}

std::optional<std::vector<std::int64_t>>
TdtModelInference::extractInt32Array(const platform::neural::FeatureProvider& from, std::string_view key) {
    const auto array = from.multiArray(key);
    if (!array)
        return std::nullopt;
    requireType(*array, ElementType::Int32, key);
    std::vector<std::int64_t> values(static_cast<std::size_t>(array->count()));
    for (std::int64_t i = 0; i < array->count(); ++i)
        values[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(array->value(i));
    return values;
}

std::optional<std::vector<float>>
TdtModelInference::extractFloat32Array(const platform::neural::FeatureProvider& from, std::string_view key) {
    const auto array = from.multiArray(key);
    if (!array)
        return std::nullopt;
    requireType(*array, ElementType::Float32, key);
    std::vector<float> values(static_cast<std::size_t>(array->count()));
    for (std::int64_t i = 0; i < array->count(); ++i)
        values[static_cast<std::size_t>(i)] = static_cast<float>(array->value(i));
    return values;
}

} // namespace corvenna
