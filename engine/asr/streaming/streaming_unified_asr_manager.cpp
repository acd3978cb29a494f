#include "engine/asr/streaming/streaming_unified_asr_manager.h"

#include "engine/asr/batch/word_piece_text.h"
#include "engine/asr/streaming/streaming_asr_utils.h"
#include "engine/asr/streaming/unified_model_loader.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/horizontal_whitespace.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "platform/task.h"

#include <algorithm>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;
using platform::neural::ModelConfiguration;

} // namespace

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<ModelConfiguration> configuration,
                                                       UnifiedConfig config,
                                                       UnifiedEncoderPrecision encoderPrecision)
    : config_(config), encoderPrecision_(encoderPrecision),
      mlConfiguration_(configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::cpuAndNeuralEngine))),
      windower_{config} {}

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

void StreamingUnifiedAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt, nullptr);
}

void StreamingUnifiedAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                            const std::optional<ModelConfiguration>& configuration,
                                            const DownloadProgressHandler& progressHandler) {
    if (configuration) {
        const std::lock_guard lock(mutex_);
        mlConfiguration_ = *configuration;
    }
    UnifiedModelLoader::loadWithRecovery(
        to.value_or(MLModelConfigurationUtils::defaultModelsDirectory()),
        ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
        encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string_view>("fp16")
                                                           : std::nullopt,
        progressHandler, [&](const std::filesystem::path& folder) { loadModels(folder); });
}

void StreamingUnifiedAsrManager::loadModels(const std::filesystem::path& folder) {
    const std::lock_guard lock(mutex_);
    logger_.info("Loading Parakeet Unified CoreML models from " + folder.string() + "...");
    melExtractor_.reset(); // a load that fails part-way leaves the recogniser unusable
    UnifiedModelLoader::load(
        folder, ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
        encoderPrecision_, mlConfiguration_, config_, logger_,
        {encoder_, decoder_, jointDecision_, tokenizer_, rnntDecoder_});
    melExtractor_ = UnifiedMelExtractor::make(config_.melFeatures, config_.windowSamples());
    logger_.info("Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

void StreamingUnifiedAsrManager::appendAudio(const PcmBufferView& buffer) {
    const std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples_);
}

void StreamingUnifiedAsrManager::processBufferedAudio(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    processWindows(lock, false, stop);
}

std::string StreamingUnifiedAsrManager::finish(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!tokenizer_)
        throw ASRError::notInitialized();
    processWindows(lock, true, stop);
    return currentTranscript();
}

void StreamingUnifiedAsrManager::processWindows(std::unique_lock<std::mutex>& lock, bool isFinal,
                                                std::stop_token stop) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !jointDecision_)
        throw ASRError::notInitialized();
    while (const auto plan = windower_.nextWindow(
               samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal)) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const bool emitted = processWindow(*plan, stop);
        trimSamples();
        if (emitted && partialCallback_) {
            const auto callback = partialCallback_;
            const std::string text = currentTranscript();
            lock.unlock();
            callback(text);
            lock.lock();
        }
    }
}

bool StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan& plan,
                                               std::stop_token stop) {
    const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
    const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
    if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_.size()))
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    const std::int64_t count = localEnd - localStart;
    std::vector<float> window(static_cast<std::size_t>(config_.windowSamples()), 0.0f);
    std::copy_n(samples_.begin() + localStart, std::min(count, config_.windowSamples()), window.begin());
    const auto [mel, length] = melExtractor_->features(window, count);
    const auto output = encoder_->prediction(
        platform::neural::DictionaryFeatureProvider({{"mel", mel}, {"mel_length", length}}));
    const auto encoded = output.multiArray("encoder");
    const auto encodedLength = output.multiArray("encoder_length");
    if (!encoded || !encodedLength || encodedLength->count() < 1 || encoded->rank() != 3)
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    const auto valid = static_cast<std::int64_t>(encodedLength->value(0));
    const std::int64_t first = windower_.decodedFrames - plan.startFrame;
    const std::int64_t end = std::min(encoded->shape()[2], valid) - plan.rightContextFrames;
    if (first < 0 || first >= end)
        return false;
    windower_.decodedFrames = plan.startFrame + end;
    if (!rnntDecoder_)
        return false;
    const auto emissions = rnntDecoder_->decode(*encoded, first, end, plan.startFrame, stop);
    if (!tokenizer_)
        return !emissions.empty();
    const double frameSeconds =
        static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    for (const auto& emission : emissions) {
        const auto piece = tokenizer_->piece(emission.token);
        if (!piece)
            continue;
        const std::string text = word_piece_text::withBoundariesAsSpaces(*piece);
        const double start = frameSeconds * static_cast<double>(emission.frame);
        if (!pendingTokenTimings_.empty() && start < pendingTokenTimings_.back().endTime) {
            auto& last = pendingTokenTimings_.back();
            last.endTime = std::max(start, last.startTime);
        }
        pendingTokenTimings_.push_back({text, emission.token, start, start + frameSeconds, emission.prob});
        transcriptCache_ += text;
    }
    return !emissions.empty();
}

void StreamingUnifiedAsrManager::trimSamples() {
    const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    const std::int64_t drop = keepFrom - samplesGlobalStart_;
    if (drop > 0 && static_cast<std::int64_t>(samples_.size()) >= drop) {
        samples_.erase(samples_.begin(), samples_.begin() + drop);
        samplesGlobalStart_ = keepFrom;
    }
}

std::string StreamingUnifiedAsrManager::currentTranscript() const {
    return std::string(trimmingHorizontalWhitespace(transcriptCache_));
}

void StreamingUnifiedAsrManager::resetLocked() {
    samples_.clear();
    samplesGlobalStart_ = 0;
    windower_ = UnifiedStreamingWindower{config_};
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    if (rnntDecoder_)
        rnntDecoder_->reset();
}

void StreamingUnifiedAsrManager::reset() {
    const std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingUnifiedAsrManager::cleanup() {
    const std::lock_guard lock(mutex_);
    try {
        resetLocked();
    } catch (const std::exception&) {
        // the models go anyway
    }
    encoder_.reset();
    decoder_.reset();
    jointDecision_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    melExtractor_.reset();
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    const std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    const std::lock_guard lock(mutex_);
    return currentTranscript();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    const std::lock_guard lock(mutex_);
    return std::exchange(pendingTokenTimings_, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
    const auto timings = consumeTokenTimings();
    return buildWordTimings(timings);
}

ModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    const std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

} // namespace corvenna
