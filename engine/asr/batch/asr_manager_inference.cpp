#include "engine/asr/batch/asr_constants.h"
#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/tdt_decoder_v3.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/ml_array_cache.h"
#include "engine/foundation/number_text.h"
#include "platform/task.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::FeatureMap;
using platform::neural::FeatureProvider;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

constexpr std::int64_t kFrame = ASRConstants::samplesPerEncoderFrame;
constexpr std::int64_t kRecoveryMinimumSamples = 32000;
constexpr float kRecoveryMinimumLevel = 0.003f;
constexpr float kCredibleConfidence = 0.7f;
constexpr std::int64_t kTrimmedTailCut = 3200;

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

std::int64_t ceilFrames(std::int64_t samples) {
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(samples) / static_cast<double>(kFrame)));
}

// The first element of a length output as a frame count; a value no count can be (NaN, negative, beyond any
// window) counts as no frames.
std::int64_t lengthValue(const MultiArray& array) {
    if (array.count() < 1)
        return 0;
    const double value = array.value(0);
    if (!std::isfinite(value) || value < 0 || value > 1e12)
        return 0;
    return static_cast<std::int64_t>(value);
}

std::string sortedNames(const FeatureProvider& features) {
    std::string joined;
    for (const auto& name : features.featureNames()) // a std::set: ascending
        joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

// The encoder's inputs, or none when the preprocessor's output already holds every one of them.
std::optional<DictionaryFeatureProvider> prepareEncoderInput(const platform::neural::Model& encoder,
                                                             const FeatureProvider& preprocessorOutput,
                                                             const FeatureProvider& originalInput) {
    const auto& inputs = encoder.description().inputs;
    const bool complete = std::all_of(inputs.begin(), inputs.end(), [&](const auto& input) {
        return preprocessorOutput.featureValue(input.name).has_value();
    });
    if (complete)
        return std::nullopt;
    FeatureMap features;
    for (const auto& input : inputs) {
        auto value = preprocessorOutput.featureValue(input.name);
        if (!value)
            value = originalInput.featureValue(input.name);
        if (!value) {
            throw ASRError::processingFailed("Missing required encoder input: " + input.name +
                                             ". Available inputs: " + sortedNames(preprocessorOutput) +
                                             ", fallback inputs: " + sortedNames(originalInput));
        }
        features.emplace(input.name, std::move(*value));
    }
    return DictionaryFeatureProvider(std::move(features));
}

// Gives the pooled "audio_signal" array back on every way out of a pass.
class PooledArrayReturn {
public:
    explicit PooledArrayReturn(MultiArrayPtr array) : array_(std::move(array)) {}
    ~PooledArrayReturn() { sharedMLArrayCache().returnArray(std::move(array_)); }
    PooledArrayReturn(const PooledArrayReturn&) = delete;
    PooledArrayReturn& operator=(const PooledArrayReturn&) = delete;

private:
    MultiArrayPtr array_;
};

} // namespace

const std::array<InferenceLengthPolicy, 5>& AsrManager::emptyDecodeRecoveryPolicies() {
    static constexpr std::array<InferenceLengthPolicy, 5> policies{
        InferenceLengthPolicy::encoderFull(), InferenceLengthPolicy::preprocessorFull(),
        InferenceLengthPolicy::trimmedTail(),
        InferenceLengthPolicy::encoderFull() | InferenceLengthPolicy::trimmedTail(),
        InferenceLengthPolicy::preprocessorFull() | InferenceLengthPolicy::trimmedTail()};
    return policies;
}

bool AsrManager::shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength) {
    const std::int64_t n = std::min(static_cast<std::int64_t>(samples.size()), actualLength);
    if (n < kRecoveryMinimumSamples)
        return false;
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const float square = samples[static_cast<std::size_t>(i)] * samples[static_cast<std::size_t>(i)];
        sum += square;
    }
    return std::sqrt(sum / static_cast<double>(n)) >= static_cast<double>(kRecoveryMinimumLevel);
}

bool AsrManager::recoveryIsCredible(const TdtHypothesis& hypothesis) {
    if (hypothesis.ySequence.size() < 2 || hypothesis.tokenConfidences.empty())
        return false;
    float sum = 0;
    for (const float confidence : hypothesis.tokenConfidences)
        sum += confidence;
    return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= kCredibleConfidence;
}

std::pair<std::vector<float>, std::int64_t> AsrManager::frameAlignedAudio(std::span<const float> samples,
                                                                          bool allowAlignment) {
    const auto n = static_cast<std::int64_t>(samples.size());
    const std::int64_t frames = ceilFrames(n);
    std::vector<float> result(samples.begin(), samples.end());
    if (allowAlignment && n % kFrame != 0 && frames < 188) {
        result.resize(static_cast<std::size_t>(frames * kFrame), 0.0f);
        return {std::move(result), frames * kFrame};
    }
    return {std::move(result), n};
}

DictionaryFeatureProvider AsrManager::declaringFullMelLength(const FeatureProvider& features) {
    FeatureMap copied;
    for (const auto& name : features.featureNames()) {
        if (auto value = features.featureValue(name))
            copied.emplace(name, std::move(*value));
    }
    const auto mel = features.multiArray("mel");
    const auto melLength = features.multiArray("mel_length");
    if (!mel || !melLength || mel->rank() != 3)
        return DictionaryFeatureProvider(std::move(copied));
    auto full = MultiArray::make(melLength->shape(), melLength->type());
    if (full->count() > 0)
        full->setValue(0, static_cast<double>(mel->shape()[2]));
    copied.insert_or_assign("mel_length", platform::neural::FeatureValue(std::move(full)));
    return DictionaryFeatureProvider(std::move(copied));
}

AsrManager::InferenceResult AsrManager::runInference(std::span<const float> samples,
                                                     const InferenceRequest& request,
                                                     InferenceLengthPolicy policy,
                                                     TdtDecoderState& decoderState, std::stop_token stop) {
    const auto n = static_cast<std::int64_t>(samples.size());
    std::int64_t realLength = request.originalLength.value_or(n);
    std::vector<float> trimmed;
    std::span<const float> buffer = samples;
    std::optional<std::int64_t> kept;
    if (policy.contains(InferenceLengthPolicy::trimmedTail())) {
        const std::int64_t k =
            std::max(realLength - kTrimmedTailCut, kRecoveryMinimumSamples) / kFrame * kFrame;
        const std::int64_t end = std::min(realLength, n);
        if (k < end) {
            trimmed.assign(samples.begin(), samples.end());
            std::fill(trimmed.begin() + k, trimmed.begin() + end, 0.0f);
            buffer = trimmed;
        }
        realLength = k;
        kept = k;
    }

    const Installed models = installed();
    auto input = preparePreprocessorInput(buffer, policy.contains(InferenceLengthPolicy::preprocessorFull())
                                                      ? std::nullopt
                                                      : std::optional<std::int64_t>(realLength));
    const PooledArrayReturn giveBack(input.multiArray("audio_signal"));
    std::lock_guard pass(passMutex_);
    const auto* set = models.models.get();
    if (!set || !set->preprocessor)
        throw ASRError::notInitialized();
    throwIfStopped(stop);
    const auto preprocessed = set->preprocessor->prediction(input, predictionOptions_);

    std::optional<DictionaryFeatureProvider> encoded;
    if (set->encoder) {
        auto encoderInput = prepareEncoderInput(*set->encoder, preprocessed, input);
        const FeatureProvider& given =
            encoderInput ? static_cast<const FeatureProvider&>(*encoderInput) : preprocessed;
        std::optional<DictionaryFeatureProvider> fullLength;
        if (policy.contains(InferenceLengthPolicy::encoderFull()))
            fullLength = declaringFullMelLength(given);
        throwIfStopped(stop);
        encoded = set->encoder->prediction(fullLength ? *fullLength : given, predictionOptions_);
    }
    const FeatureProvider& frames = encoded ? static_cast<const FeatureProvider&>(*encoded) : preprocessed;
    const auto encoderOutput = frames.multiArray("encoder");
    if (!encoderOutput)
        throw ASRError::processingFailed("Invalid encoder output");
    const auto encoderLength = frames.multiArray("encoder_length");
    if (!encoderLength)
        throw ASRError::processingFailed("Invalid encoder output length");
    const std::int64_t sequenceLength = lengthValue(*encoderLength);

    std::int64_t usableFrames = 0;
    if (kept)
        usableFrames = ceilFrames(*kept);
    else
        usableFrames = request.actualAudioFrames.value_or(ceilFrames(realLength));
    if (!set->decoder || !set->joint)
        throw ASRError::notInitialized();

    const AsrModelVersion version = set->version;
    auto fields = config_.fields();
    fields.tdtConfig.blankId = static_cast<int>(blankId(version));
    fields.encoderHiddenSize = static_cast<int>(encoderHiddenSize(version));
    const ASRConfig adapted(fields);

    TdtDecodeInput decode;
    decode.encoderOutput = encoderOutput;
    decode.encoderSequenceLength = sequenceLength;
    decode.actualAudioFrames = usableFrames;
    decode.decoderModel = set->decoder.get();
    decode.jointModel = set->joint.get();
    decode.contextFrameAdjustment = request.contextFrameAdjustment;
    decode.isLastChunk = request.isLastChunk;
    decode.globalFrameOffset = request.globalFrameOffset;
    decode.punctuationTokenIds = models.punctuation.get();
    decode.emitTokensAfterGlobalFrame = request.emitTokensAfterGlobalFrame;
    decode.initialTimeIndexOverride = request.initialTimeIndexOverride;

    InferenceResult result;
    result.encoderSequenceLength = sequenceLength;
    if (isV3Family(version)) {
        decode.language = request.language;
        decode.vocabulary = models.vocabulary.get();
        result.hypothesis = TdtDecoderV3(adapted).decodeWithTimings(decode, decoderState, stop);
    } else if (version == AsrModelVersion::tdtJa) {
        if (request.language) {
            logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                          "Latin/Cyrillic only; Japanese output is always kept.");
        }
        result.hypothesis = TdtDecoderV3(adapted).decodeWithTimings(decode, decoderState, stop);
    } else {
        if (request.language) {
            logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded "
                          "model is " +
                          std::string(caseName(version)) + ".");
        }
        result.hypothesis = TdtDecoderV2(adapted).decodeWithTimings(decode, decoderState, stop);
    }
    return result;
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(std::span<const float> samples,
                                                                      TdtDecoderState& decoderState,
                                                                      const InferenceRequest& request,
                                                                      std::stop_token stop) {
    const std::int64_t realLength =
        request.originalLength.value_or(static_cast<std::int64_t>(samples.size()));
    const auto version = modelVersion();
    const bool recovers = version && isV3Family(*version);
    // The snapshot (two small tensors) is cheaper than the level check over the whole window, which only an
    // empty first pass needs.
    std::optional<TdtDecoderState> snapshot;
    if (recovers)
        snapshot = TdtDecoderState::independentCopy(decoderState);
    auto first = runInference(samples, request, InferenceLengthPolicy::actual(), decoderState, stop);
    if (!recovers || !first.hypothesis.isEmpty() || !shouldRecoverEmptyDecode(samples, realLength))
        return first;
    for (const auto policy : emptyDecodeRecoveryPolicies()) {
        TdtDecoderState scratch = TdtDecoderState::independentCopy(*snapshot);
        auto retry = runInference(samples, request, policy, scratch, stop);
        if (!recoveryIsCredible(retry.hypothesis))
            continue;
        logger_.info("Empty decode of " + number_text::fixed(static_cast<double>(realLength) / 16000.0, 1) +
                     " s of speech recovered with the " + policy.description() +
                     " length policy: " + std::to_string(retry.hypothesis.ySequence.size()) + " tokens");
        decoderState = std::move(scratch);
        return retry;
    }
    return first;
}

} // namespace corvenna
