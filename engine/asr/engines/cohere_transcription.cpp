#include "engine/asr/engines/cohere_pipeline.h"
#include "engine/asr/engines/token_stream_merge.h"
#include "engine/foundation/vector_ops.h"
#include "platform/task.h"

#include <algorithm>
#include <chrono>

namespace corvenna {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHopSamples = static_cast<std::size_t>(CohereAsrConfig::chunkHopSeconds) *
                                    static_cast<std::size_t>(CohereAsrConfig::sampleRate);
constexpr std::size_t kMergeWindow = 32;
constexpr std::size_t kMergeMinimum = 4;

double secondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

void requireFinite(std::span<const float> audio) {
    if (const auto position = vector_ops::firstNonFinite(audio))
        throw CohereAsrError::invalidInput("Sample " + std::to_string(*position) +
                                           " is not a finite number.");
}

struct WindowIds {
    std::vector<int> ids;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
};

} // namespace

namespace {

WindowIds decodeWindow(const CohereMelSpectrogram& mel, std::span<const float> audio,
                       const CoherePipeline::LoadedModels& models, CohereAsrConfig::Language language,
                       int maxNewTokens, float repetitionPenalty, int noRepeatNgram, std::stop_token stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
    if (maxNewTokens < 0)
        throw CohereAsrError::invalidInput("maxNewTokens must be at least 0, not " +
                                           std::to_string(maxNewTokens) + ".");
    auto features = mel.compute(audio);
    auto fixed = CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames,
                                                     CoherePipeline::windowMelFrames);
    if (fixed.featureLength < 1)
        throw CohereAsrError::invalidInput("Audio too short to extract mel features");
    WindowIds window;
    const auto encoderStart = Clock::now();
    const auto encoded = CoherePipeline::runEncoder(fixed.mel, fixed.featureLength, *models.encoder());
    const auto encoderEnd = Clock::now();
    window.ids = CoherePipeline::decodeCacheExternal(
        encoded.hidden, encoded.encoderValidFrames, language, maxNewTokens, repetitionPenalty, noRepeatNgram,
        *models.decoder(), CoherePipeline::usesStaticSelfMask(models.decoderVariant()), stop);
    window.encoderSeconds = secondsBetween(encoderStart, encoderEnd);
    window.decoderSeconds = secondsBetween(encoderEnd, Clock::now());
    return window;
}

} // namespace

CoherePipeline::TranscriptionResult
CoherePipeline::transcribe(std::span<const float> audio, const LoadedModels& models,
                           CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                           int noRepeatNgram, std::stop_token stop) const {
    const auto start = Clock::now();
    requireFinite(audio);
    WindowIds window = decodeWindow(*melExtractor_, audio, models, language, maxNewTokens, repetitionPenalty,
                                    noRepeatNgram, stop);
    TranscriptionResult result;
    result.text = convertTokensToText(window.ids, models.vocabulary());
    result.tokenIds = std::move(window.ids);
    result.encoderSeconds = window.encoderSeconds;
    result.decoderSeconds = window.decoderSeconds;
    result.totalSeconds = secondsBetween(start, Clock::now());
    return result;
}

CoherePipeline::TranscriptionResult
CoherePipeline::transcribeLong(std::span<const float> audio, const LoadedModels& models,
                               CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                               int noRepeatNgram, std::stop_token stop) const {
    const std::size_t windowSamples = static_cast<std::size_t>(CohereAsrConfig::maxSamples);
    if (audio.size() <= windowSamples)
        return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram, stop);
    const auto start = Clock::now();
    requireFinite(audio);
    TranscriptionResult result;
    std::vector<int> merged;
    for (std::size_t first = 0;; first += kHopSamples) {
        const std::size_t end = std::min(audio.size(), first + windowSamples);
        WindowIds window = decodeWindow(*melExtractor_, audio.subspan(first, end - first), models, language,
                                        maxNewTokens, repetitionPenalty, noRepeatNgram, stop);
        result.encoderSeconds += window.encoderSeconds;
        result.decoderSeconds += window.decoderSeconds;
        merged = mergeTokenStreams(merged, window.ids, kMergeWindow, kMergeMinimum);
        if (first + windowSamples >= audio.size())
            break;
    }
    result.text = convertTokensToText(merged, models.vocabulary());
    result.tokenIds = std::move(merged);
    result.totalSeconds = secondsBetween(start, Clock::now());
    return result;
}

std::vector<int> CoherePipeline::mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                                   std::size_t windowTokens, std::size_t minMatch) {
    return corvenna::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

} // namespace corvenna
