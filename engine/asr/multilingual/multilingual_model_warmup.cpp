#include "engine/asr/multilingual/multilingual_model_warmup.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

// A warm-up tensor; none when it cannot be made.
MultiArrayPtr zeros(const platform::neural::Shape& shape, ElementType type) {
    try {
        return MultiArray::make(shape, type);
    } catch (const std::exception&) {
        return nullptr;
    }
}

MultiArrayPtr int32Value(const platform::neural::Shape& shape, std::int32_t value) {
    auto array = zeros(shape, ElementType::Int32);
    if (array)
        array->data<std::int32_t>()[0] = value;
    return array;
}

using NamedArrays = std::vector<std::pair<std::string, MultiArrayPtr>>;

// One prediction whose outputs and failures are dropped; skipped when an input could not be made.
void runOnce(const platform::neural::Model& model, const NamedArrays& inputs,
             const platform::neural::PredictionOptions& options = {}) {
    FeatureMap features;
    for (const auto& [name, value] : inputs) {
        if (!value)
            return;
        features.emplace(name, value);
    }
    try {
        static_cast<void>(model.prediction(DictionaryFeatureProvider(std::move(features)), options));
    } catch (const std::exception&) {
        // A model that failed to warm up is used normally by the chunk work.
    }
}

} // namespace

bool MultilingualModelWarmup::run(const MultilingualChunkLoop::Models& models, const Inputs& inputs,
                                  const AppLogger& logger) {
    const auto& caches = inputs.caches;
    const auto& state = inputs.decoderState;
    if (!models.encoder || !caches.cacheChannel || !caches.cacheTime || !caches.cacheLen || !state.h ||
        !state.c)
        return false;

    runOnce(*models.encoder,
            {{"mel", zeros({1, inputs.melFeatures, inputs.totalMelFrames}, ElementType::Float32)},
             {"mel_length", int32Value({1}, static_cast<std::int32_t>(inputs.totalMelFrames))},
             {"cache_channel", caches.cacheChannel},
             {"cache_time", caches.cacheTime},
             {"cache_len", caches.cacheLen},
             {"prompt_id", int32Value({1}, inputs.promptId)}});

    const auto token = int32Value({1, 1}, inputs.blankIdx);
    const auto tokenLength = int32Value({1}, 1);
    const auto encoderStep = zeros({1, inputs.encoderDim, 1}, ElementType::Float32);
    if (!token || !tokenLength || !encoderStep)
        return false;
    const auto& d = models.decoders;
    const NamedArrays fused{{"token", token},
                            {"token_length", tokenLength},
                            {"h_in", state.h},
                            {"c_in", state.c},
                            {"encoder", encoderStep}};
    constexpr std::int64_t projected = MultilingualGreedyDecoder::projectedWidth;
    if (d.decoderJointArgmax) {
        runOnce(*d.decoderJointArgmax, fused);
    } else if (d.decoderJoint) {
        runOnce(*d.decoderJoint, fused);
    } else if (d.decoder && d.joint) {
        runOnce(*d.decoder,
                {{"token", token}, {"token_length", tokenLength}, {"h_in", state.h}, {"c_in", state.c}});
        runOnce(*d.joint,
                {{"encoder", encoderStep}, {"decoder", zeros({1, projected, 1}, ElementType::Float32)}});
    }

    if (d.jointNoEncProjBatched) {
        runOnce(*d.jointNoEncProjBatched,
                {{"encoder_proj", zeros({1, inputs.batchFrames, projected}, ElementType::Float32)},
                 {"decoder", zeros({1, projected, 1}, ElementType::Float32)}},
                inputs.batchedJointOptions ? *inputs.batchedJointOptions
                                           : platform::neural::PredictionOptions{});
    }
    logger.info("Model warm-up complete");
    return true;
}

} // namespace corvenna
