#include "engine/diarization/offline/offline_embedding_extractor.h"

#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/silence_aware_fbank.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/zero_copy_diarizer_feature_provider.h"

#include <algorithm>
#include <cmath>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArrayConstraint;
using platform::neural::MultiArrayPtr;
using platform::neural::Shape;

constexpr const char* kFbankInput = "audio";
constexpr const char* kFbankOutput = "fbank_features";
constexpr const char* kWeightsInput = "weights";
constexpr const char* kEmbeddingOutput = "embedding";

std::int64_t fallbackDimension(const Shape& fallback, std::size_t i) {
    if (fallback.empty())
        return 1;
    return i < fallback.size() ? fallback[i] : fallback.back();
}

std::string joinedShape(const Shape& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? "×" : "") + std::to_string(shape[i]);
    return text;
}

const MultiArrayConstraint* constraintOf(const platform::neural::FeatureDescription* feature) {
    return feature && feature->multiArrayConstraint ? &*feature->multiArrayConstraint : nullptr;
}

// Copies as many values as fit into a new zero-filled Float32 array of the shape.
MultiArrayPtr filledArray(ANEMemoryOptimizer& optimizer, const Shape& shape, std::span<const float> values,
                          std::int64_t limit) {
    auto array = optimizer.createAlignedArray(shape, ElementType::Float32);
    const auto n = std::min({limit, static_cast<std::int64_t>(values.size()), array->count()});
    if (n > 0)
        std::copy_n(values.begin(), n, array->data<float>());
    return array;
}

} // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<platform::neural::Model> fbankModel,
                                                     std::shared_ptr<platform::neural::Model> embeddingModel,
                                                     PLDATransform pldaTransform,
                                                     OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)), embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)), config_(std::move(config)), logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    const auto refuse = [this](const std::string& message) {
        logger_.error(message);
        throw OfflineDiarizationError::processingFailed(message);
    };
    if (!fbankModel_ || !embeddingModel_)
        refuse("Offline embedding extractor needs the FBANK and embedding models");
    const auto& fbank = fbankModel_->description();
    const auto& embedding = embeddingModel_->description();
    const auto* audio = constraintOf(fbank.input(kFbankInput));
    if (!audio)
        refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    const std::int64_t window = config_.samplesPerWindow();
    audioSampleCount_ = std::max<std::int64_t>(1, std::min(resolveElementCount(audio, window), window));
    {
        Shape fallback(static_cast<std::size_t>(std::max<std::int64_t>(3, dimensionHint(audio))), 1);
        fallback.back() = audioSampleCount_;
        fbankInputShape_ = sanitizedShape(audio, fallback);
    }
    const auto* fbankOut = fbank.output(kFbankOutput);
    if (!fbankOut || fbankOut->type != platform::neural::FeatureType::MultiArray)
        refuse("FBANK model missing `fbank_features` multiarray output");
    const auto* features = embedding.input(kFbankOutput);
    if (!features || features->type != platform::neural::FeatureType::MultiArray)
        refuse("Embedding model missing `fbank_features` multiarray input");
    const auto* weights = constraintOf(embedding.input(kWeightsInput));
    if (!weights)
        refuse("Embedding model missing `weights` multiarray input");
    weightFrameCount_ = std::max<std::int64_t>(1, resolveElementCount(weights, 589));
    {
        Shape fallback(static_cast<std::size_t>(std::max<std::int64_t>(2, dimensionHint(weights))), 1);
        fallback.back() = weightFrameCount_;
        weightInputShape_ = sanitizedShape(weights, fallback);
    }
    modelBatchLimit_ = std::clamp<std::int64_t>(config_.embedding.batchSize, 1, 32);
    if (!embedding.output(kEmbeddingOutput))
        refuse("Embedding model missing `embedding` multiarray output");
    logger_.debug("Offline embedding configured with FBANK input audio[" + joinedShape(fbankInputShape_) +
                  "] → fbank_features; embedding consumes fbank_features + weights[" +
                  joinedShape(weightInputShape_) + "] (frames=" + std::to_string(weightFrameCount_) +
                  "), maxBatch=" + std::to_string(modelBatchLimit_) + ", output=embedding");
}

std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const MultiArrayConstraint* constraint,
                                                            std::int64_t fallback) {
    if (!constraint || constraint->shape.empty())
        return fallback;
    const auto& shape = constraint->shape;
    if (shape.back() >= 1)
        return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] >= 1)
        return shape[shape.size() - 2];
    return fallback;
}

std::int64_t OfflineEmbeddingExtractor::dimensionHint(const MultiArrayConstraint* constraint) {
    if (!constraint)
        return 0;
    if (!constraint->enumeratedShapes.empty() && !constraint->enumeratedShapes.front().empty())
        return static_cast<std::int64_t>(constraint->enumeratedShapes.front().size());
    if (!constraint->shape.empty())
        return static_cast<std::int64_t>(constraint->shape.size());
    return static_cast<std::int64_t>(constraint->dimensionRanges.size());
}

Shape OfflineEmbeddingExtractor::sanitizedShape(const MultiArrayConstraint* constraint,
                                                const Shape& fallback) {
    if (constraint) {
        if (!constraint->enumeratedShapes.empty() && !constraint->enumeratedShapes.front().empty())
            return sanitizedShape(constraint->enumeratedShapes.front(), fallback);
        if (!constraint->shape.empty())
            return sanitizedShape(constraint->shape, fallback);
        if (!constraint->dimensionRanges.empty()) {
            Shape shape;
            for (std::size_t i = 0; i < constraint->dimensionRanges.size(); ++i) {
                const auto lower = constraint->dimensionRanges[i].first;
                shape.push_back(
                    std::max<std::int64_t>(1, lower >= 1 ? lower : fallbackDimension(fallback, i)));
            }
            return shape;
        }
    }
    Shape shape = fallback;
    for (auto& dimension : shape)
        dimension = std::max<std::int64_t>(1, dimension);
    return shape;
}

Shape OfflineEmbeddingExtractor::sanitizedShape(const Shape& shape, const Shape& fallback) {
    if (shape.empty())
        return sanitizedShape(static_cast<const MultiArrayConstraint*>(nullptr), fallback);
    Shape result = shape;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (result[i] < 1)
            result[i] = std::max<std::int64_t>(1, fallbackDimension(fallback, i));
    }
    return result;
}

MultiArrayPtr OfflineEmbeddingExtractor::prepareFbankInput(std::span<const float> chunk,
                                                           std::int64_t length) const {
    return filledArray(*memoryOptimizer_, fbankInputShape_, chunk, std::min(audioSampleCount_, length));
}

MultiArrayPtr OfflineEmbeddingExtractor::prepareWeightsInput(std::span<const float> weights) const {
    return filledArray(*memoryOptimizer_, weightInputShape_, weights, weightFrameCount_);
}

std::vector<MultiArrayPtr>
OfflineEmbeddingExtractor::runFbankBatch(const std::vector<MultiArrayPtr>& audioArrays) const {
    if (audioArrays.empty())
        return {};
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    providers.reserve(audioArrays.size());
    for (const auto& array : audioArrays) {
        platform::neural::FeatureMap features;
        features.emplace(kFbankInput, array);
        providers.emplace_back(std::move(features));
    }
    std::vector<const platform::neural::FeatureProvider*> batch;
    for (const auto& provider : providers)
        batch.push_back(&provider);
    const auto outputs = fbankModel_->predictions(batch);
    if (outputs.size() != audioArrays.size()) {
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " +
                                                        std::to_string(outputs.size()) + " outputs for " +
                                                        std::to_string(audioArrays.size()) + " inputs");
    }
    std::vector<MultiArrayPtr> features;
    features.reserve(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        auto array = outputs[i].multiArray(kFbankOutput);
        if (!array) {
            throw OfflineDiarizationError::processingFailed(std::string("FBANK model missing ") +
                                                            kFbankOutput + " output at batch index " +
                                                            std::to_string(i));
        }
        recenterOnSignal(*array, *audioArrays[i]);
        features.push_back(std::move(array));
    }
    return features;
}

MultiArrayPtr OfflineEmbeddingExtractor::runFbankModel(const MultiArrayPtr& audioArray) const {
    auto features = runFbankBatch({audioArray});
    if (features.empty() || !features.front())
        throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return features.front();
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const MultiArrayPtr& fbankFeatures,
                                                                const MultiArrayPtr& weightsArray) const {
    platform::neural::FeatureMap inputs;
    inputs.emplace(kFbankOutput, fbankFeatures);
    inputs.emplace(kWeightsInput, weightsArray);
    const auto output = embeddingModel_->prediction(ZeroCopyDiarizerFeatureProvider(std::move(inputs)));
    const auto embedding = output.multiArray(kEmbeddingOutput);
    if (!embedding)
        throw OfflineDiarizationError::processingFailed(std::string("Embedding model missing ") +
                                                        kEmbeddingOutput + " output");
    return platform::neural::floatValues(*embedding); // every element, through its type and strides
}

void OfflineEmbeddingExtractor::recenterOnSignal(platform::neural::MultiArray& features,
                                                 const platform::neural::MultiArray& audio) {
    if (features.type() != ElementType::Float32 || audio.type() != ElementType::Float32 ||
        features.rank() != 4)
        return;
    const std::int64_t rows = features.shape()[2];
    const std::int64_t frames = features.shape()[3];
    const std::int64_t rowStride = features.strides()[2];
    const std::int64_t frameStride = features.strides()[3];
    const auto samples = platform::neural::floatValues(audio);
    const auto silent = SilenceAwareFbank::silentFrames(samples, frames);
    std::vector<std::int64_t> voiced;
    for (std::int64_t f = 0; f < frames; ++f) {
        if (!silent[static_cast<std::size_t>(f)])
            voiced.push_back(f);
    }
    if (voiced.empty() || static_cast<std::int64_t>(voiced.size()) == frames)
        return;
    // The first rows × frames plane: the filter bank's layout is [1, 1, rows, frames].
    float* base = features.data<float>();
    for (std::int64_t r = 0; r < rows; ++r) {
        float* row = base + r * rowStride;
        float sum = 0;
        for (const auto f : voiced)
            sum += row[f * frameStride];
        const float mean = sum / static_cast<float>(voiced.size());
        for (std::int64_t f = 0; f < frames; ++f)
            row[f * frameStride] -= mean;
    }
}

std::vector<float> OfflineEmbeddingExtractor::tiledWindow(std::span<const float> samples,
                                                          std::int64_t length) {
    std::vector<float> tiled(static_cast<std::size_t>(std::max<std::int64_t>(0, length)), 0.0f);
    if (samples.empty())
        return tiled;
    for (std::size_t i = 0; i < tiled.size(); ++i)
        tiled[i] = samples[i % samples.size()];
    return tiled;
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource,
                                                        double startSeconds, double endSeconds) const {
    const auto emptySpan = [&] {
        return OfflineDiarizationError::processingFailed("embedSpan: empty span [" +
                                                         number_text::shortest(startSeconds) + "s, " +
                                                         number_text::shortest(endSeconds) + "s)");
    };
    if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds))
        throw emptySpan();
    const double rate = static_cast<double>(config_.segmentation.sampleRate);
    const double total = static_cast<double>(audioSource.sampleCount());
    // Clamped in floating point first, so that no product is converted out of range.
    const double first = std::max(0.0, std::min(std::round(rate * startSeconds), total));
    const double last = std::max(0.0, std::min(std::round(rate * endSeconds), total));
    const auto begin = static_cast<std::int64_t>(first);
    const auto windowSamples = static_cast<std::int64_t>(rate * config_.segmentation.windowDurationSeconds);
    const std::int64_t count = std::min(static_cast<std::int64_t>(last) - begin, windowSamples);
    if (count < 1)
        throw emptySpan();
    std::vector<float> samples(static_cast<std::size_t>(count), 0.0f);
    audioSource.copySamples(samples, begin, count);
    const auto window = tiledWindow(samples, windowSamples);
    const auto features = runFbankModel(prepareFbankInput(window, static_cast<std::int64_t>(window.size())));
    const std::vector<float> ones(static_cast<std::size_t>(weightFrameCount_), 1.0f);
    return runEmbeddingModel(features, prepareWeightsInput(ones));
}

void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    const auto features =
        runFbankModel(memoryOptimizer_->createAlignedArray(fbankInputShape_, ElementType::Float32));
    const std::vector<float> zeros(static_cast<std::size_t>(weightFrameCount_), 0.0f);
    runEmbeddingModel(features, prepareWeightsInput(zeros));
}

} // namespace corvenna
