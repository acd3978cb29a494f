#include "engine/asr/vocabulary/ctc_keyword_spotter.h"

#include "engine/asr/vocabulary/context_biasing_constants.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/scalar_array.h"
#include "platform/task.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace corvenna {
namespace {

namespace neural = platform::neural;

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();
constexpr float kLn2 = 0.6931472f;

std::optional<neural::MultiArrayPtr> multiArrayOutput(const neural::DictionaryFeatureProvider& outputs,
                                                      std::string_view name) {
    const auto value = outputs.featureValue(name);
    if (!value || value->type() != neural::FeatureType::MultiArray || !value->multiArrayValue())
        return std::nullopt;
    return value->multiArrayValue();
}

// The audio input as the mel model declares it: rank 2 gives [1, 240000], anything else [240000]; float16
// when declared, float32 otherwise. Positions past the samples are zero.
neural::MultiArrayPtr audioArray(const neural::Model& mel, std::span<const float> samples) {
    std::size_t rank = 1;
    auto type = neural::ElementType::Float32;
    if (const auto* input = mel.description().input("audio"); input && input->multiArrayConstraint) {
        rank = input->multiArrayConstraint->shape.size();
        if (input->multiArrayConstraint->dataType == neural::ElementType::Float16)
            type = neural::ElementType::Float16;
    }
    const neural::Shape shape = rank == 2 ? neural::Shape{1, CtcKeywordSpotter::maxModelSamples}
                                          : neural::Shape{CtcKeywordSpotter::maxModelSamples};
    auto array = neural::MultiArray::make(shape, type);
    if (type == neural::ElementType::Float32) {
        std::memcpy(array->data<float>(), samples.data(), samples.size() * sizeof(float));
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i)
            array->setValue(static_cast<std::int64_t>(i), samples[i]);
    }
    return array;
}

std::optional<std::int64_t> melLengthOf(const neural::DictionaryFeatureProvider& outputs,
                                        const neural::MultiArray& features) {
    std::optional<std::int64_t> length;
    if (const auto given = multiArrayOutput(outputs, "mel_length"); given && (*given)->count() > 0)
        length = static_cast<std::int64_t>((*given)->value(0));
    else if (!features.shape().empty())
        length = features.shape().back();
    if (features.rank() == 4)
        length = features.shape()[2];
    return length;
}

neural::FeatureMap encoderInput(const neural::MultiArrayPtr& features, std::int64_t melLength) {
    neural::FeatureMap input{{"melspectrogram_features", features}, {"mel_length", int32Scalar(melLength)}};
    auto flag = neural::MultiArray::make({1, 1, 1, 1}, neural::ElementType::Float16);
    flag->setValue(0, 1.0);
    input.emplace("input_1", flag); // models that do not declare it are not fed it
    return input;
}

std::string finiteFailure(std::int64_t frame) {
    return "CTC head output is not a finite probability at frame " + std::to_string(frame);
}

} // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : models_(std::move(models)), blankId_(blankId) {}

std::vector<float> CtcKeywordSpotter::logSoftmax(std::span<const float> row, float temperatureValue) {
    std::vector<float> out(row.begin(), row.end());
    if (out.empty())
        return out;
    if (temperatureValue != 1.0f) {
        for (auto& value : out)
            value /= temperatureValue;
    }
    const float m = *std::max_element(out.begin(), out.end());
    float sum = 0;
    for (const float value : out)
        sum += std::exp(value - m);
    const float logSum = std::log(sum);
    for (auto& value : out)
        value = value - m - logSum;
    return out;
}

CtcLogProbMatrix CtcKeywordSpotter::applyLogSoftmax(const CtcLogProbMatrix& rawLogits, std::int64_t blankId,
                                                    float temperatureValue, float blankBiasValue) {
    CtcLogProbMatrix out;
    out.reserve(rawLogits.size());
    for (const auto& row : rawLogits) {
        auto logProbs = logSoftmax(row, temperatureValue);
        if (blankBiasValue != 0.0f && blankId >= 0 && blankId < static_cast<std::int64_t>(logProbs.size()))
            logProbs[static_cast<std::size_t>(blankId)] -= blankBiasValue;
        out.push_back(std::move(logProbs));
    }
    return out;
}

CtcLogProbMatrix CtcKeywordSpotter::makeLogProbs(const neural::MultiArray& output) const {
    const auto& shape = output.shape();
    std::int64_t frames = 0;
    std::int64_t width = 0;
    if (shape.size() == 3) {
        frames = shape[1];
        width = shape[2];
    } else if (shape.size() == 4) {
        width = shape[1];
        frames = shape[3];
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + neural::describeShape(shape));
    }
    if (frames < 1 || width < 1)
        return {};
    if (width <= blankId_) {
        throw ASRError::processingFailed("CTC head output has " + std::to_string(width) +
                                         " columns, too few for the blank id " + std::to_string(blankId_));
    }
    const auto values = neural::floatValues(output);
    CtcLogProbMatrix matrix(static_cast<std::size_t>(frames));
    std::vector<float> row(static_cast<std::size_t>(width));
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t v = 0; v < width; ++v) {
            const auto at = shape.size() == 3 ? t * width + v : v * frames + t;
            const float value = values[static_cast<std::size_t>(at)];
            if (std::isnan(value) || value == std::numeric_limits<float>::infinity())
                throw ASRError::processingFailed(finiteFailure(t));
            row[static_cast<std::size_t>(v)] = value;
        }
        if (*std::max_element(row.begin(), row.end()) == kNegativeInfinity)
            throw ASRError::processingFailed(finiteFailure(t));
        auto logProbs = logSoftmax(row, temperature);
        if (blankBias != 0.0f)
            logProbs[static_cast<std::size_t>(blankId_)] -= blankBias;
        matrix[static_cast<std::size_t>(t)] = std::move(logProbs);
    }
    return matrix;
}

CtcLogProbMatrix CtcKeywordSpotter::trimLogProbs(CtcLogProbMatrix logProbs, std::int64_t audioSampleCount) {
    if (logProbs.empty() || audioSampleCount >= maxModelSamples)
        return logProbs;
    const double samplesPerFrame =
        static_cast<double>(maxModelSamples) / static_cast<double>(logProbs.size());
    const auto validFrames =
        static_cast<std::int64_t>(std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame));
    const auto keep =
        std::max<std::int64_t>(1, std::min(static_cast<std::int64_t>(logProbs.size()), validFrames));
    logProbs.resize(static_cast<std::size_t>(keep));
    return logProbs;
}

CtcKeywordSpotter::CtcLogProbResult
CtcKeywordSpotter::computeWithStagedModels(std::span<const float> audioSamples) const {
    const auto n = std::min(static_cast<std::int64_t>(audioSamples.size()), maxModelSamples);
    const auto audio = audioArray(*models_.melSpectrogram, audioSamples.first(static_cast<std::size_t>(n)));
    const neural::DictionaryFeatureProvider melInput(
        neural::FeatureMap{{"audio", audio}, {"audio_length", int32Scalar(n)}});
    const auto melOutputs = models_.melSpectrogram->prediction(melInput, neural::PredictionOptions{});
    const auto features = multiArrayOutput(melOutputs, "melspectrogram_features");
    if (!features)
        throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
    const auto melLength = melLengthOf(melOutputs, **features);
    if (!melLength || *melLength < 1)
        throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");

    const neural::DictionaryFeatureProvider encoderFeatures(encoderInput(*features, *melLength));
    const auto encoderOutputs = models_.encoder->prediction(encoderFeatures, neural::PredictionOptions{});
    auto head = multiArrayOutput(encoderOutputs, "ctc_head_raw_output");
    if (!head)
        head = multiArrayOutput(encoderOutputs, "ctc_head_output");
    if (!head) {
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    }
    auto logProbs = trimLogProbs(makeLogProbs(**head), n);
    const auto frames = static_cast<std::int64_t>(logProbs.size());
    const double frameDuration =
        frames > 0 ? static_cast<double>(n) / static_cast<double>(frames) / static_cast<double>(sampleRate)
                   : 0.0;
    return {std::move(logProbs), frameDuration, frames, n};
}

std::vector<std::pair<std::int64_t, std::int64_t>> CtcKeywordSpotter::chunkPlan(std::int64_t sampleCount) {
    std::vector<std::pair<std::int64_t, std::int64_t>> plan;
    const std::int64_t stride = maxModelSamples - chunkOverlapSamples;
    for (std::int64_t start = 0; start < sampleCount; start += stride) {
        const std::int64_t end = start + maxModelSamples;
        plan.emplace_back(start, std::min(sampleCount, end));
        if (end >= sampleCount)
            break;
    }
    return plan;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::stitch(const std::vector<CtcLogProbResult>& chunks,
                                                              std::int64_t totalSamples) {
    if (chunks.empty() || chunks.front().frameDuration <= 0)
        return {};
    const double d0 = chunks.front().frameDuration;
    const auto overlapFrames = static_cast<std::int64_t>(static_cast<double>(chunkOverlapSamples) /
                                                         static_cast<double>(sampleRate) / d0);
    CtcLogProbMatrix merged;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto& rows = chunks[i].logProbs;
        if (rows.empty())
            continue;
        if (i == 0) {
            merged.insert(merged.end(), rows.begin(), rows.end());
            continue;
        }
        const auto k =
            std::min<std::int64_t>(static_cast<std::int64_t>(rows.size()),
                                   std::min(static_cast<std::int64_t>(merged.size()), overlapFrames));
        for (std::int64_t j = 0; j < k; ++j) {
            auto& a = merged[merged.size() - static_cast<std::size_t>(k) + static_cast<std::size_t>(j)];
            const auto& b = rows[static_cast<std::size_t>(j)];
            if (a.empty() || b.empty())
                continue;
            a.resize(std::min(a.size(), b.size()));
            for (std::size_t v = 0; v < a.size(); ++v) {
                const float mx = std::max(a[v], b[v]);
                a[v] = mx == kNegativeInfinity
                           ? kNegativeInfinity
                           : mx + std::log(std::exp(a[v] - mx) + std::exp(b[v] - mx)) - kLn2;
            }
        }
        merged.insert(merged.end(), rows.begin() + k, rows.end());
    }
    const auto frames = static_cast<std::int64_t>(merged.size());
    return {std::move(merged), d0, frames, totalSamples};
}

CtcKeywordSpotter::CtcLogProbResult
CtcKeywordSpotter::computeLogProbsChunked(std::span<const float> audioSamples, std::stop_token stop) const {
    std::vector<CtcLogProbResult> chunks;
    for (const auto& [start, end] : chunkPlan(static_cast<std::int64_t>(audioSamples.size()))) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        chunks.push_back(computeWithStagedModels(
            audioSamples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
    }
    return stitch(chunks, static_cast<std::int64_t>(audioSamples.size()));
}

std::vector<CtcKeywordSpotter::KeywordDetection>
CtcKeywordSpotter::searchTerms(const CtcLogProbMatrix& logProbs, double frameDuration,
                               const CustomVocabularyContext& customVocabulary,
                               std::optional<float> minScore) const {
    std::vector<KeywordDetection> detections;
    const auto totalFrames = static_cast<std::int64_t>(logProbs.size());
    for (const auto& term : customVocabulary.terms) {
        if (static_cast<std::int64_t>(platform::unicode::characterCount(term.text)) <
            customVocabulary.minTermLength)
            continue;
        const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!tokens || tokens->empty())
            continue;
        const float threshold =
            minScore ? *minScore - static_cast<float>(std::max<std::int64_t>(
                                       0, static_cast<std::int64_t>(tokens->size()) -
                                              ContextBiasingConstants::baselineTokenCountForThreshold)) *
                                       ContextBiasingConstants::thresholdRelaxationPerToken
                     : ContextBiasingConstants::defaultMinSpotterScore;
        for (const auto& match :
             CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, threshold, true, blankId_)) {
            detections.push_back({term, match.score, totalFrames, match.startFrame, match.endFrame,
                                  frameDuration * static_cast<double>(match.startFrame),
                                  frameDuration * static_cast<double>(match.endFrame)});
        }
    }
    return detections;
}

CtcKeywordSpotter::SpotKeywordsResult
CtcKeywordSpotter::spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                            const CustomVocabularyContext& customVocabulary,
                                            std::optional<float> minScore, std::stop_token stop) const {
    if (audioSamples.empty())
        return {};
    for (std::size_t i = 0; i < audioSamples.size(); ++i) {
        if (!std::isfinite(audioSamples[i]))
            throw ASRError::processingFailed("Audio sample " + std::to_string(i) + " is not a finite number");
    }
    auto computed = static_cast<std::int64_t>(audioSamples.size()) > maxModelSamples
                        ? computeLogProbsChunked(audioSamples, stop)
                        : computeWithStagedModels(audioSamples);
    if (computed.logProbs.empty())
        return {};
    auto detections = searchTerms(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
    const auto frames = static_cast<std::int64_t>(computed.logProbs.size());
    return {std::move(detections), std::move(computed.logProbs), computed.frameDuration, frames};
}

CtcKeywordSpotter::SpotKeywordsResult
CtcKeywordSpotter::spotKeywordsFromLogProbs(CtcLogProbMatrix logProbs, double frameDuration,
                                            const CustomVocabularyContext& customVocabulary,
                                            std::optional<float> minScore) const {
    if (logProbs.empty())
        return {};
    auto detections = searchTerms(logProbs, frameDuration, customVocabulary, minScore);
    const auto frames = static_cast<std::int64_t>(logProbs.size());
    return {std::move(detections), std::move(logProbs), frameDuration, frames};
}

CtcDPAlgorithm::Match CtcKeywordSpotter::ctcWordSpotConstrained(std::span<const std::vector<float>> logProbs,
                                                                std::span<const std::int64_t> keywordTokens,
                                                                std::int64_t searchStartFrame,
                                                                std::int64_t searchEndFrame) const {
    return CtcDPAlgorithm::ctcWordSpotConstrained(logProbs, keywordTokens, searchStartFrame, searchEndFrame,
                                                  blankId_);
}

} // namespace corvenna
