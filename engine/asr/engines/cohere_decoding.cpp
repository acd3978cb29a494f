#include "engine/asr/engines/cohere_pipeline.h"
#include "engine/foundation/vector_ops.h"
#include "platform/task.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

constexpr float kBlocked = -10000.0f;
constexpr int kLayers = CohereAsrConfig::numDecoderLayers;

const platform::neural::Shape& cacheShape() {
    static const platform::neural::Shape shape{1, CohereAsrConfig::numDecoderHeads,
                                               CohereAsrConfig::maxSeqLen, CohereAsrConfig::headDim};
    return shape;
}

// Elements first … end − 1 (linear order) of a [1, 1, 1, W] mask set to the blocked value.
void block(MultiArray& mask, std::int64_t first, std::int64_t end) {
    if (first >= end)
        return;
    switch (mask.type()) {
    case ElementType::Float16: {
        const platform::neural::Half value = platform::neural::toHalf(kBlocked);
        std::fill(mask.data<platform::neural::Half>() + first, mask.data<platform::neural::Half>() + end,
                  value);
        return;
    }
    case ElementType::Float32:
        std::fill(mask.data<float>() + first, mask.data<float>() + end, kBlocked);
        return;
    default:
        for (std::int64_t i = first; i < end; ++i)
            mask.setValueAt({0, 0, 0, i}, kBlocked);
    }
}

ElementType cacheType(const platform::neural::Model& decoder) {
    const auto* input = decoder.description().input("k_cache_0");
    if (input != nullptr && input->type == platform::neural::FeatureType::MultiArray &&
        input->multiArrayConstraint)
        return input->multiArrayConstraint->dataType;
    return ElementType::Float16;
}

MultiArrayPtr int32Scalar(std::int64_t value, platform::neural::Shape shape) {
    auto array = MultiArray::make(std::move(shape), ElementType::Int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

} // namespace

std::int64_t CoherePipeline::encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                                std::int64_t melFrames, std::int64_t encoderFrames) {
    const double scaled = std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) /
                                    static_cast<double>(melFrames));
    const double capped = std::min(scaled, static_cast<double>(encoderSeqLen));
    return std::max<std::int64_t>(static_cast<std::int64_t>(std::isfinite(capped) ? capped : 1.0), 1);
}

CoherePipeline::EncoderOutput CoherePipeline::runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                                         std::int64_t featureLength,
                                                         const platform::neural::Model& encoder) {
    const std::size_t bins = static_cast<std::size_t>(CohereAsrConfig::numMelBins);
    const std::size_t frames = static_cast<std::size_t>(windowMelFrames);
    if (paddedMel.size() != bins)
        throw CohereAsrError::invalidInput("The encoder takes " + std::to_string(bins) + " mel rows, not " +
                                           std::to_string(paddedMel.size()) + ".");
    for (std::size_t b = 0; b < bins; ++b) {
        if (paddedMel[b].size() < frames)
            throw CohereAsrError::invalidInput("Mel row " + std::to_string(b) + " holds " +
                                               std::to_string(paddedMel[b].size()) +
                                               " frames; the encoder takes " + std::to_string(frames) + ".");
    }
    if (featureLength < 0 || featureLength > windowMelFrames)
        throw CohereAsrError::invalidInput("The valid frame count " + std::to_string(featureLength) +
                                           " lies outside 0…" + std::to_string(windowMelFrames) + ".");
    auto features = MultiArray::make({1, static_cast<std::int64_t>(bins), windowMelFrames},
                                     ElementType::Float32, {1, false});
    float* out = features->data<float>();
    for (std::size_t b = 0; b < bins; ++b)
        std::memcpy(out + b * frames, paddedMel[b].data(), frames * sizeof(float));
    FeatureMap inputs;
    inputs.emplace("input_features", features);
    inputs.emplace("feature_length", int32Scalar(featureLength, {1}));
    const auto outputs = encoder.prediction(platform::neural::DictionaryFeatureProvider(std::move(inputs)));
    MultiArrayPtr hidden = outputs.multiArray("hidden_states");
    if (!hidden)
        throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    if (hidden->rank() < 2 || hidden->shape()[1] < 1)
        throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' has shape " +
                                             platform::neural::describeShape(hidden->shape()) +
                                             "; it needs at least one frame in dimension 1.");
    const std::int64_t valid =
        encoderValidFrames(featureLength, hidden->shape()[1], windowMelFrames, windowEncoderFrames);
    return {std::move(hidden), valid};
}

void CoherePipeline::zeroFill(MultiArray& array) {
    const bool plain = array.type() == ElementType::Float16 || array.type() == ElementType::Float32 ||
                       array.type() == ElementType::Int32;
    if (plain && array.isContiguous()) {
        std::memset(array.rawData(), 0,
                    static_cast<std::size_t>(array.count()) * platform::neural::elementSize(array.type()));
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i)
        array.setValue(i, 0.0);
}

MultiArrayPtr CoherePipeline::buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid,
                                                      ElementType dtype) {
    auto mask = MultiArray::make({1, 1, 1, encoderSeqLen}, dtype);
    const std::int64_t open = std::clamp<std::int64_t>(encoderValid, 0, encoderSeqLen);
    block(*mask, open, encoderSeqLen);
    return mask;
}

MultiArrayPtr CoherePipeline::buildSelfAttentionMask(int step, bool useStatic, ElementType dtype) {
    if (!useStatic)
        return MultiArray::make({1, 1, 1, static_cast<std::int64_t>(step) + 1}, dtype);
    auto mask = MultiArray::make({1, 1, 1, CohereAsrConfig::maxSeqLen}, dtype);
    block(*mask, std::min<std::int64_t>(static_cast<std::int64_t>(step) + 1, CohereAsrConfig::maxSeqLen),
          CohereAsrConfig::maxSeqLen);
    return mask;
}

std::vector<float> CoherePipeline::copyLogitsFloat32(const MultiArray& logits) {
    std::vector<float> scores(static_cast<std::size_t>(logits.count()));
    if (logits.isContiguous() && logits.type() == ElementType::Float32) {
        std::memcpy(scores.data(), logits.rawData(), scores.size() * sizeof(float));
    } else if (logits.isContiguous() && logits.type() == ElementType::Float16) {
        platform::neural::toFloat(
            std::span<const platform::neural::Half>(logits.data<platform::neural::Half>(), scores.size()),
            scores);
    } else {
        scores = platform::neural::floatValues(logits);
    }
    return scores;
}

std::vector<int> CoherePipeline::decodeCacheExternal(const MultiArrayPtr& encoderHidden,
                                                     std::int64_t encoderValidFrames,
                                                     CohereAsrConfig::Language language, int maxNewTokens,
                                                     float repetitionPenalty, int noRepeatNgram,
                                                     const platform::neural::Model& decoder,
                                                     bool useStaticSelfMask, std::stop_token stop) {
    if (maxNewTokens < 0)
        throw CohereAsrError::invalidInput("maxNewTokens must be at least 0, not " +
                                           std::to_string(maxNewTokens) + ".");
    if (!encoderHidden || encoderHidden->rank() < 2 || encoderHidden->shape()[1] < 1)
        throw CohereAsrError::decodingFailed("The encoder output needs at least one frame in dimension 1.");
    const ElementType dtype = cacheType(decoder);
    std::vector<MultiArrayPtr> keys(kLayers), values(kLayers);
    for (int i = 0; i < kLayers; ++i) {
        keys[static_cast<std::size_t>(i)] = MultiArray::make(cacheShape(), dtype);
        values[static_cast<std::size_t>(i)] = MultiArray::make(cacheShape(), dtype);
    }
    const std::int64_t frames = encoderHidden->shape()[1];
    const MultiArrayPtr crossMask = buildCrossAttentionMask(frames, encoderValidFrames, dtype);
    const CohereAsrConfig::Prompt prompt = CohereAsrConfig::promptSequence(language);
    const int promptLength = CohereAsrConfig::promptLength;
    const int maxSteps =
        static_cast<int>(std::min<std::int64_t>(std::int64_t{promptLength} + maxNewTokens,
                                                CohereAsrConfig::maxSeqLen)); // no overflow for huge limits

    std::vector<int> history, generated;
    history.reserve(static_cast<std::size_t>(maxSteps));
    int token = prompt[0];
    for (int step = 0;; ++step) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        FeatureMap inputs;
        inputs.emplace("input_id", int32Scalar(token, {1, 1}));
        inputs.emplace("position_id", int32Scalar(step, {1, 1}));
        inputs.emplace("encoder_hidden_states", encoderHidden);
        inputs.emplace("cross_attention_mask", crossMask);
        inputs.emplace("attention_mask", buildSelfAttentionMask(step, useStaticSelfMask, dtype));
        for (int i = 0; i < kLayers; ++i) {
            inputs.emplace("k_cache_" + std::to_string(i), std::move(keys[static_cast<std::size_t>(i)]));
            inputs.emplace("v_cache_" + std::to_string(i), std::move(values[static_cast<std::size_t>(i)]));
        }
        const auto outputs =
            decoder.prediction(platform::neural::DictionaryFeatureProvider(std::move(inputs)));
        const MultiArrayPtr logits = outputs.multiArray("logits");
        if (!logits)
            throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        std::vector<float> scores = copyLogitsFloat32(*logits);
        if (scores.empty())
            throw CohereAsrError::decodingFailed("Decoder output 'logits' holds no scores.");
        applyRepetitionPenalty(scores, history, repetitionPenalty);
        applyNoRepeatNgram(scores, history, noRepeatNgram);
        const int next = static_cast<int>(vector_ops::firstMaxIndex(scores));
        history.push_back(token);
        if (step >= promptLength - 1) {
            if (next == CohereAsrConfig::SpecialTokens::eosToken)
                return generated;
            generated.push_back(next);
        }
        for (int i = 0; i < kLayers; ++i) {
            MultiArrayPtr key = outputs.multiArray("k_cache_" + std::to_string(i) + "_out");
            MultiArrayPtr value = outputs.multiArray("v_cache_" + std::to_string(i) + "_out");
            if (!key || !value)
                throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(i));
            if (key->shape() != cacheShape() || value->shape() != cacheShape())
                throw CohereAsrError::decodingFailed(
                    "Updated cache for layer " + std::to_string(i) + " has shape " +
                    platform::neural::describeShape(key->shape() != cacheShape() ? key->shape()
                                                                                 : value->shape()) +
                    "; the caches are " + platform::neural::describeShape(cacheShape()) + ".");
            keys[static_cast<std::size_t>(i)] = std::move(key);
            values[static_cast<std::size_t>(i)] = std::move(value);
        }
        if (step + 1 == maxSteps)
            return generated;
        token = step + 1 < promptLength ? prompt[static_cast<std::size_t>(step) + 1] : next;
    }
}

} // namespace corvenna
