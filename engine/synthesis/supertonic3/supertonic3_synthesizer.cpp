#include "engine/synthesis/supertonic3/supertonic3_synthesizer.h"

#include "engine/foundation/number_text.h"
#include "engine/synthesis/supertonic3/supertonic3_error.h"
#include "engine/synthesis/supertonic3/supertonic3_latent_sampler.h"
#include "engine/synthesis/supertonic3/supertonic3_model_store.h"
#include "engine/synthesis/supertonic3/supertonic3_multi_array.h"
#include "platform/error.h"
#include "platform/neural/feature_provider.h"
#include "platform/task.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvenna {
namespace {

namespace neural = platform::neural;
using Shape = std::vector<std::int64_t>;
using Inputs = std::vector<std::pair<std::string, neural::MultiArrayPtr>>;

// The most samples one chunk may last: the sample counts stay far from any integer limit.
constexpr double kMaxChunkSamples = 2147483647.0;

std::string describeCurrent() {
    return platform::describe(std::current_exception(), "unknown error");
}

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

template <class T> neural::MultiArrayPtr tensor(std::span<const T> values, const Shape& shape) {
    try {
        if constexpr (std::is_same_v<T, float>)
            return Supertonic3MultiArray::makeFloat32(values, shape);
        else
            return Supertonic3MultiArray::makeInt32(values, shape);
    } catch (...) {
        throw Supertonic3Error::invalidTensorShape("tensor", Supertonic3Error::listText(shape),
                                                   "len=" + std::to_string(values.size()) + " (" +
                                                       describeCurrent() + ")");
    }
}

Shape styleShape(const std::vector<std::int64_t>& dims) {
    Shape shape{1};
    if (dims.size() > 1)
        shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

neural::DictionaryFeatureProvider predict(const std::string& stage, const neural::Model& model,
                                          const Inputs& inputs) {
    neural::FeatureMap features;
    for (const auto& [name, array] : inputs)
        features.emplace(name, neural::FeatureValue(array));
    try {
        return model.prediction(neural::DictionaryFeatureProvider(std::move(features)));
    } catch (...) {
        throw Supertonic3Error::inferenceFailed(stage, describeCurrent());
    }
}

neural::MultiArrayPtr output(const neural::DictionaryFeatureProvider& outputs, const std::string& name,
                             const std::string& stage) {
    auto array = outputs.multiArray(name);
    if (!array)
        throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
    return array;
}

void requireFinite(std::span<const float> values, const std::string& name, const std::string& stage) {
    if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
        throw Supertonic3Error::inferenceFailed(stage,
                                                "'" + name + "' output holds values that are not finite");
}

neural::MultiArrayPtr reshaped(const neural::MultiArrayPtr& array, const Shape& shape) {
    std::int64_t count = 1;
    for (const std::int64_t dim : shape)
        count *= dim;
    if (count != array->count())
        throw Supertonic3Error::invalidTensorShape("vector_estimator", Supertonic3Error::listText(shape),
                                                   "count=" + std::to_string(array->count()));
    if (array->shape() == neural::Shape(shape) && array->type() == neural::ElementType::Float32 &&
        array->isContiguous())
        return array;
    const std::vector<float> values = Supertonic3MultiArray::extractFloats(*array);
    return tensor<float>(values, shape);
}

} // namespace

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor)
    : store_(std::move(store)), processor_(std::move(processor)) {}

Supertonic3Synthesizer::Output Supertonic3Synthesizer::infer(std::string_view text, std::string_view language,
                                                             const Supertonic3VoiceStyle& style,
                                                             int totalSteps, float speed,
                                                             std::stop_token stop) const {
    const auto encoded = processor_.encode({std::string(text)}, {std::string(language)});
    if (encoded.ids.empty() || encoded.mask.empty())
        throw Supertonic3Error::emptyText();
    std::vector<std::int32_t> ids;
    for (const std::int64_t id : encoded.ids[0])
        ids.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(
            id, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
    const std::vector<float>& maskRow = encoded.mask[0][0];
    const std::int64_t textLength = static_cast<std::int64_t>(ids.size());
    const auto textIds = tensor<std::int32_t>(ids, {1, textLength});
    const auto textMask = tensor<float>(maskRow, {1, 1, textLength});
    const auto styleDp = tensor<float>(style.dpValues, styleShape(style.dpDims));
    const auto styleTtl = tensor<float>(style.ttlValues, styleShape(style.ttlDims));

    checkStop(stop);
    const auto durationModel = store_->durationPredictor();
    const auto durationOutputs =
        predict("duration_predictor", *durationModel,
                {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    std::vector<float> durations =
        Supertonic3MultiArray::extractFloats(*output(durationOutputs, "duration", "duration_predictor"));
    const Supertonic3Config config = store_->config();
    const float divisor = std::max(speed, 0.05f);
    for (float& duration : durations) {
        const float adjusted = std::max(duration / divisor, 0.05f);
        if (!std::isfinite(adjusted) ||
            static_cast<double>(adjusted) * config.ae.sampleRate > kMaxChunkSamples)
            throw Supertonic3Error::inferenceFailed(
                "duration_predictor", "duration " + number_text::shortest(duration) + " s at speed " +
                                          std::to_string(speed) + " is out of range");
        duration = adjusted;
    }

    checkStop(stop);
    const auto encoderModel = store_->textEncoder();
    const auto encoderOutputs =
        predict("text_encoder", *encoderModel,
                {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const auto textEmb = output(encoderOutputs, "text_emb", "text_encoder");

    auto noise =
        Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                    config.ttl.chunkCompressFactor, config.ttl.latentDim);
    const std::int64_t bsz = noise.dims.bsz;
    const std::int64_t channels = noise.dims.channels;
    const std::int64_t length = noise.dims.length;
    const auto estimator = store_->vectorEstimator(length);
    const std::int64_t padded = estimator.paddedLength;
    if (padded != length) {
        std::vector<float> extended(static_cast<std::size_t>(channels * padded), 0.0f);
        for (std::int64_t c = 0; c < channels; ++c)
            std::copy_n(noise.noisyLatent.begin() + c * length, length, extended.begin() + c * padded);
        noise.noisyLatent = std::move(extended);
        noise.latentMask.resize(static_cast<std::size_t>(padded), 0.0f);
    }
    auto latent = tensor<float>(noise.noisyLatent, {bsz, channels, padded});
    const auto latentMask = tensor<float>(noise.latentMask, {bsz, 1, padded});
    const std::vector<float> total{static_cast<float>(totalSteps)};
    const auto totalStep = tensor<float>(total, {1});
    for (int step = 0; step < totalSteps; ++step) {
        checkStop(stop);
        const std::vector<float> current{static_cast<float>(step)};
        const auto outputs = predict("vector_estimator", *estimator.model,
                                     {{"noisy_latent", latent},
                                      {"text_emb", textEmb},
                                      {"style_ttl", styleTtl},
                                      {"latent_mask", latentMask},
                                      {"text_mask", textMask},
                                      {"current_step", tensor<float>(current, {1})},
                                      {"total_step", totalStep}});
        latent = reshaped(output(outputs, "denoised_latent", "vector_estimator"), {bsz, channels, padded});
    }
    if (padded != length) {
        const std::vector<float> values = Supertonic3MultiArray::extractFloats(*latent);
        std::vector<float> cropped(static_cast<std::size_t>(channels * length));
        for (std::int64_t c = 0; c < channels; ++c)
            std::copy_n(values.begin() + c * padded, length, cropped.begin() + c * length);
        latent = tensor<float>(cropped, {bsz, channels, length});
    }
    requireFinite(Supertonic3MultiArray::extractFloats(*latent), "denoised_latent", "vector_estimator");

    checkStop(stop);
    const auto vocoderModel = store_->vocoder();
    const auto vocoderOutputs = predict("vocoder", *vocoderModel, {{"latent", latent}});
    std::vector<float> samples =
        Supertonic3MultiArray::extractFloats(*output(vocoderOutputs, "wav", "vocoder"));
    requireFinite(samples, "wav", "vocoder");
    const float d0 = durations.empty() ? 0.0f : durations[0];
    const auto wanted = static_cast<std::int64_t>(static_cast<double>(d0) * config.ae.sampleRate);
    const std::int64_t n = std::min(static_cast<std::int64_t>(samples.size()), wanted);
    if (n >= 1)
        samples.resize(static_cast<std::size_t>(n));
    return {std::move(samples), d0};
}

} // namespace corvenna
