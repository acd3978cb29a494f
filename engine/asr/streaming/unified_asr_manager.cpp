#include "engine/asr/streaming/unified_asr_manager.h"

#include "engine/asr/batch/word_piece_text.h"
#include "engine/asr/streaming/streaming_asr_utils.h"
#include "engine/asr/streaming/unified_model_loader.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/audio_sample_source.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "platform/task.h"

#include <algorithm>
#include <stdexcept>

namespace corvenna {

using platform::neural::ComputeUnits;
using platform::neural::ModelConfiguration;

UnifiedBatchLayout::UnifiedBatchLayout(UnifiedConfig configValue) : config(configValue) {
    if (configValue.frameSamples <= 0 || configValue.frameSamples > 15 * configValue.sampleRate)
        throw std::invalid_argument("Unified configuration needs 0 < frameSamples <= 15 s of samples");
}

std::int64_t UnifiedBatchLayout::windowSamples() const {
    return (15 * config.sampleRate) / config.frameSamples * config.frameSamples;
}

std::int64_t UnifiedBatchLayout::overlapSamples() const {
    return config.frameSamples * (std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples);
}

std::int64_t UnifiedBatchLayout::strideSamples() const {
    return windowSamples() - overlapSamples();
}

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    if (totalSamples < 1)
        return {};
    std::vector<std::int64_t> starts{0};
    const std::int64_t stride = strideSamples();
    for (std::int64_t s = stride; s < totalSamples && s + overlapSamples() < totalSamples; s += stride)
        starts.push_back(s);
    return starts;
}

UnifiedAsrManager::UnifiedAsrManager(std::optional<ModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : config_(config), encoderPrecision_(encoderPrecision), layout_(config),
      mlConfiguration_(configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuAndNeuralEngine))) {}

std::string UnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (offline 15s batch)";
}

void UnifiedAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt, nullptr);
}

void UnifiedAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                   const std::optional<ModelConfiguration>& configuration,
                                   const DownloadProgressHandler& progressHandler) {
    if (configuration) {
        const std::lock_guard lock(mutex_);
        mlConfiguration_ = *configuration;
    }
    UnifiedModelLoader::loadWithRecovery(
        to.value_or(MLModelConfigurationUtils::defaultModelsDirectory()),
        std::string(ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_)),
        encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline", progressHandler,
        [&](const std::filesystem::path& folder) { loadModels(folder); });
}

void UnifiedAsrManager::loadModels(const std::filesystem::path& folder) {
    const std::lock_guard lock(mutex_);
    logger_.info("Loading Parakeet Unified offline CoreML models from " + folder.string() + "...");
    UnifiedModelLoader::load(folder,
                             std::string(ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_)),
                             encoderPrecision_, mlConfiguration_, config_, logger_,
                             {encoder_, decoder_, jointDecision_, tokenizer_, rnntDecoder_});
    melExtractor_ = UnifiedMelExtractor::make(config_.melFeatures, 15 * config_.sampleRate);
    logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
}

TokenVocabulary UnifiedAsrManager::vocabulary() const {
    const auto& pieces = tokenizer_->vocabulary();
    return TokenVocabulary(pieces.begin(), pieces.end());
}

std::vector<TokenTuple> UnifiedAsrManager::transcribeWindow(std::span<const float> samples,
                                                            std::int64_t chunkStart, std::int64_t chunkEnd,
                                                            std::stop_token stop) {
    if (!melExtractor_ || !encoder_ || !rnntDecoder_)
        throw ASRError::notInitialized();
    const std::int64_t count = chunkEnd - chunkStart;
    std::vector<float> window(static_cast<std::size_t>(15 * config_.sampleRate), 0.0f);
    std::copy_n(samples.begin() + chunkStart,
                std::min<std::int64_t>(count, static_cast<std::int64_t>(window.size())), window.begin());
    const auto [mel, length] = melExtractor_->features(window, count);
    const auto output = encoder_->prediction(
        platform::neural::DictionaryFeatureProvider({{"mel", mel}, {"mel_length", length}}));
    const auto encoded = output.multiArray("encoder");
    const auto encodedLength = output.multiArray("encoder_length");
    if (!encoded || !encodedLength || encodedLength->count() < 1 || encoded->rank() != 3)
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    rnntDecoder_->reset();
    const std::int64_t frames =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(encodedLength->value(0)), 0, encoded->shape()[2]);
    std::vector<TokenTuple> tokens;
    for (const auto& emission :
         rnntDecoder_->decode(*encoded, 0, frames, chunkStart / config_.frameSamples, std::move(stop)))
        tokens.push_back({emission.token, emission.frame, emission.prob, 0});
    return tokens;
}

std::vector<TokenTuple> UnifiedAsrManager::decodedTokens(std::span<const float> samples,
                                                         const TokenVocabulary& vocabulary,
                                                         std::stop_token stop) {
    const ChunkProcessor processor = ChunkProcessor::standard(
        std::make_shared<const ArrayAudioSampleSource>(std::vector<float>(samples.begin(), samples.end())));
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    const auto total = static_cast<std::int64_t>(samples.size());
    std::vector<TokenTuple> merged;
    for (const std::int64_t start : layout_.chunkStarts(total)) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const auto window =
            transcribeWindow(samples, start, std::min(total, start + layout_.windowSamples()), stop);
        merged = merged.empty() ? window : processor.mergeChunks(merged, window, safe, variants);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const TokenTuple& a, const TokenTuple& b) { return a.timestamp < b.timestamp; });
    return processor.collapseSeamWordDuplicates(merged, vocabulary);
}

std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(std::span<const TokenTuple> tokens,
                                                         double secondsPerFrame,
                                                         const TokenVocabulary& vocabulary,
                                                         std::optional<double> clipDuration) {
    std::vector<TokenTiming> timings;
    for (const auto& token : tokens) {
        const auto piece = vocabulary.find(token.token);
        if (piece == vocabulary.end())
            continue;
        const double start = static_cast<double>(token.timestamp) * secondsPerFrame;
        if (!timings.empty() && timings.back().endTime > start)
            timings.back().endTime = std::max(start, timings.back().startTime);
        timings.push_back({word_piece_text::withBoundariesAsSpaces(piece->second), token.token, start,
                           start + secondsPerFrame, token.confidence});
    }
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration)
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    return timings;
}

std::string UnifiedAsrManager::transcribe(std::span<const float> samples, std::stop_token stop) {
    return transcribeWithTimings(samples, std::move(stop)).text;
}

std::string UnifiedAsrManager::transcribe(const PcmBufferView& buffer, std::stop_token stop) {
    std::vector<float> samples;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples);
    return transcribe(samples, std::move(stop));
}

UnifiedAsrManager::TranscriptionWithTimings
UnifiedAsrManager::transcribeWithTimings(std::span<const float> samples, std::stop_token stop) {
    const std::lock_guard lock(mutex_);
    if (!tokenizer_)
        throw ASRError::notInitialized();
    const auto pieces = vocabulary();
    const auto tokens = decodedTokens(samples, pieces, std::move(stop));
    std::vector<std::int64_t> ids;
    for (const auto& token : tokens)
        ids.push_back(token.token);
    const double secondsPerFrame =
        static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    return {tokenizer_->decode(std::span<const std::int64_t>(ids)),
            tokenTimings(tokens, secondsPerFrame, pieces,
                         static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate))};
}

void UnifiedAsrManager::appendAudio(const PcmBufferView& buffer) {
    const std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, bufferedSamples_);
}

void UnifiedAsrManager::processBufferedAudio(std::stop_token) {}

std::string UnifiedAsrManager::finish(std::stop_token stop) {
    std::vector<float> samples;
    {
        const std::lock_guard lock(mutex_);
        samples = bufferedSamples_;
    }
    const std::string text = transcribe(samples, std::move(stop));
    TranscriptCallback callback;
    {
        const std::lock_guard lock(mutex_);
        // Audio appended meanwhile stays for the next finish; a reset meanwhile already emptied the buffer.
        const auto done = std::min(samples.size(), bufferedSamples_.size());
        bufferedSamples_.erase(bufferedSamples_.begin(),
                               bufferedSamples_.begin() + static_cast<std::ptrdiff_t>(done));
        lastTranscript_ = text;
        callback = partialCallback_;
    }
    if (callback)
        callback(text);
    return text;
}

void UnifiedAsrManager::reset() {
    const std::lock_guard lock(mutex_);
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (rnntDecoder_)
        rnntDecoder_->reset();
}

void UnifiedAsrManager::cleanup() {
    try {
        reset();
    } catch (const std::exception&) {
        // the models go anyway
    }
    const std::lock_guard lock(mutex_);
    encoder_.reset();
    decoder_.reset();
    jointDecision_.reset();
    rnntDecoder_.reset();
    melExtractor_.reset();
    tokenizer_.reset();
    logger_.info("UnifiedAsrManager resources cleaned up");
}

void UnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    const std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string UnifiedAsrManager::getPartialTranscript() const {
    const std::lock_guard lock(mutex_);
    return lastTranscript_;
}

ModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    const std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

} // namespace corvenna
