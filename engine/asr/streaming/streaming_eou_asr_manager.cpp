#include "engine/asr/streaming/streaming_eou_asr_manager.h"

#include "engine/asr/batch/encoder_cache_manager.h"
#include "engine/asr/streaming/streaming_asr_utils.h"
#include "engine/foundation/asr_error.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "engine/models/repo.h"
#include "platform/json.h"
#include "platform/private_files.h"
#include "platform/task.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

constexpr std::string_view kFusedFile = "decoder_joint_decision_fused.mlmodelc";
constexpr int kMelBands = 128;

Repo repoFor(StreamingChunkSize size) {
    switch (size) {
    case StreamingChunkSize::ms160:
        return Repo::parakeetEou160;
    case StreamingChunkSize::ms320:
        return Repo::parakeetEou320;
    case StreamingChunkSize::ms1280:
        break;
    }
    return Repo::parakeetEou1280;
}

std::optional<std::string_view> environmentValue(const char* name) {
    if (const char* value = std::getenv(name))
        return std::string_view(value);
    return std::nullopt;
}

} // namespace

bool eouFusedDecoderRequested(std::optional<std::string_view> value) {
    return value == "1";
}

StreamingEouAsrManager::StreamingEouAsrManager(platform::neural::ModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, int eouDebounceMs,
                                               bool debugFeatures, std::optional<bool> fusedDecoder)
    : chunkSize_(chunkSize), debugFeatures_(debugFeatures),
      fusedRequested_(fusedDecoder.value_or(eouFusedDecoderRequested(environmentValue("BRISTAL_EOU_FUSED")))),
      configuration_(std::move(configuration)),
      melProcessor_(StreamingAsrUtils::makeMelSpectrogram(kMelBands)), eouDebounceMs_(eouDebounceMs) {
    logger_.info("Initialized with chunk size: " + std::to_string(info(chunkSize_).durationMs) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(info(chunkSize_).durationMs) + "ms)";
}

void StreamingEouAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt, nullptr);
}

void StreamingEouAsrManager::loadModels(
    const std::optional<std::filesystem::path>& to,
    const std::optional<platform::neural::ModelConfiguration>& configuration,
    const DownloadProgressHandler& progressHandler) {
    if (configuration) {
        const std::lock_guard lock(mutex_);
        configuration_ = *configuration;
    }
    const auto base =
        to.value_or(MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming");
    const auto repo = repoFor(chunkSize_);
    const auto folder = base / folderName(repo);
    ModelHub::loadWithRecovery(repo, base, ModelNames::ParakeetEOU::requiredModels(), std::nullopt,
                               DownloadConfig::defaults(), progressHandler, [&] {
                                   loadModels(folder);
                                   return true;
                               });
}

void StreamingEouAsrManager::loadModels(const std::filesystem::path& folder) {
    const std::lock_guard lock(mutex_);
    logger_.info("Loading CoreML models from " + folder.string() + "...");
    streamingEncoder_ =
        platform::neural::Model::load(folder / ModelNames::ParakeetEOU::encoderFile, configuration_);
    decoder_ = platform::neural::Model::load(folder / ModelNames::ParakeetEOU::decoderFile, configuration_);
    joint_ = platform::neural::Model::load(folder / ModelNames::ParakeetEOU::jointFile, configuration_);
    tokenizer_ = std::make_shared<const Tokenizer>(folder / ModelNames::ParakeetEOU::vocab);
    std::shared_ptr<platform::neural::Model> fused;
    if (fusedRequested_) {
        const auto fusedPath = folder / kFusedFile;
        if (std::filesystem::exists(fusedPath)) {
            fused = platform::neural::Model::load(fusedPath, configuration_);
            logger_.info(
                "BRISTAL_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning("BRISTAL_EOU_FUSED=1 set but " + std::string(kFusedFile) + " not found in " +
                            folder.string() + "; using reference decoder+joint path");
        }
    }
    rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_, fused);
    resetCaches();
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
}

void StreamingEouAsrManager::resetCaches() {
    const auto preCacheSize = info(chunkSize_).preCacheSize;
    preCache_ = EncoderCacheManager::createZeroArray({1, kMelBands, preCacheSize}, ElementType::Float32);
    const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    cacheLastChannel_ = caches.channel;
    cacheLastTime_ = caches.time;
    cacheLastChannelLen_ = caches.len;
}

void StreamingEouAsrManager::appendAudio(const PcmBufferView& buffer) {
    const std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

std::string StreamingEouAsrManager::process(const PcmBufferView& buffer, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
    processWindows(lock, stop);
    return "";
}

void StreamingEouAsrManager::processBufferedAudio(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    processWindows(lock, stop);
}

void StreamingEouAsrManager::processWindows(std::unique_lock<std::mutex>& lock, std::stop_token stop) {
    const auto window = static_cast<std::size_t>(info(chunkSize_).chunkSamples);
    const auto shift = static_cast<std::size_t>(info(chunkSize_).shiftSamples);
    StreamingAsrUtils::processWholeWindows(
        audioBuffer_, [&] { return window; }, [&] { return shift; }, stop,
        [&](std::span<const float> samples) { return processWindow(samples, stop); },
        [&](const Callbacks& callbacks) { call(lock, callbacks); });
}

void StreamingEouAsrManager::call(std::unique_lock<std::mutex>& lock, const Callbacks& callbacks) {
    if (!callbacks.partial && !callbacks.eou)
        return;
    const auto partial = partialCallback_;
    const auto eou = eouCallback_;
    lock.unlock();
    if (callbacks.partial && partial)
        partial(*callbacks.partial);
    if (callbacks.eou && eou)
        eou(*callbacks.eou);
    lock.lock();
}

StreamingEouAsrManager::Callbacks StreamingEouAsrManager::processWindow(std::span<const float> window,
                                                                        std::stop_token stop) {
    if (!streamingEncoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ || !cacheLastChannelLen_ ||
        !rnntDecoder_)
        throw ASRError::notInitialized();
    const auto sizeInfo = info(chunkSize_);
    const auto mel = melProcessor_->computeFlat(window, 0.0f);
    auto audioSignal = MultiArray::make({1, kMelBands, mel.numFrames}, ElementType::Float32);
    std::copy(mel.mel.begin(), mel.mel.end(), audioSignal->data<float>());
    auto audioLength = MultiArray::make({1}, ElementType::Int32);
    audioLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(mel.melLength);

    const platform::neural::DictionaryFeatureProvider input(FeatureMap{
        {"audio_signal", audioSignal},
        {"audio_length", audioLength},
        {"pre_cache", preCache_},
        {"cache_last_channel", cacheLastChannel_},
        {"cache_last_time", cacheLastTime_},
        {"cache_last_channel_len", cacheLastChannelLen_},
    });
    const auto output = streamingEncoder_->prediction(input);
    if (debugFeatures_)
        debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());
    if (auto value = output.multiArray("new_pre_cache"))
        preCache_ = value;
    if (auto value = output.multiArray("new_cache_last_channel"))
        cacheLastChannel_ = value;
    if (auto value = output.multiArray("new_cache_last_time"))
        cacheLastTime_ = value;
    if (auto value = output.multiArray("new_cache_last_channel_len"))
        cacheLastChannelLen_ = value;
    const auto encoded = output.multiArray("encoded_output");
    if (!encoded)
        throw ASRError::processingFailed("Missing encoder output");

    const auto decoded = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, sizeInfo.validOutputLen, stop);
    Callbacks callbacks;
    const auto count = decoded.tokenIds.size();
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
    if (tokenizer_ && count > 0) {
        for (const auto id : decoded.tokenIds)
            accumulatedRawTokenStrings_.push_back(
                tokenizer_->rawToken(id).value_or("<id:" + std::to_string(id) + ">"));
    }
    const auto frameMs = frameDurationMs(chunkSize_);
    for (const auto frame : decoded.tokenFrames)
        accumulatedTokenTimestampsMs_.push_back((processedChunks_ * sizeInfo.validOutputLen + frame) *
                                                frameMs);
    if (tokenizer_ && count > 0)
        callbacks.partial = tokenizer_->decode(std::span<const std::int64_t>(accumulatedTokenIds_));
    totalSamplesProcessed_ += sizeInfo.shiftSamples;

    // The end-of-utterance debounce.
    const auto samples = totalSamplesProcessed_;
    if (count > 0) {
        eouFirstDetectedAt_.reset();
    } else if (eouDetected_) {
        if (!eouFirstDetectedAt_ && decoded.eouDetected)
            eouFirstDetectedAt_ = samples;
    } else if (eouFirstDetectedAt_ || decoded.eouDetected) {
        const auto start = eouFirstDetectedAt_.value_or(samples);
        eouFirstDetectedAt_ = start;
        const auto elapsedMs = (samples - start) * 1000 / 16000;
        if (elapsedMs >= eouDebounceMs_) {
            eouDetected_ = true;
            const auto atMs = samples * 1000 / 16000;
            logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" +
                         std::to_string(atMs) + "ms)");
            accumulatedEouTimestampsMs_.push_back(atMs);
            if (tokenizer_)
                callbacks.eou = tokenizer_->decode(std::span<const std::int64_t>(accumulatedTokenIds_));
        }
    }
    ++processedChunks_;
    return callbacks;
}

std::string StreamingEouAsrManager::finish(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const auto window = static_cast<std::size_t>(info(chunkSize_).chunkSamples);
    const auto shift = static_cast<std::size_t>(info(chunkSize_).shiftSamples);
    // Every kept sample is decoded: windows advance by the shift until the real samples are used up, the
    // last ones padded with zeros.
    std::size_t real = audioBuffer_.size();
    while (real > 0) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        if (audioBuffer_.size() < window)
            audioBuffer_.resize(window, 0.0f);
        const auto callbacks = processWindow(std::span<const float>(audioBuffer_.data(), window), stop);
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(shift));
        real = real > shift ? real - shift : 0;
        audioBuffer_.resize(std::min(audioBuffer_.size(), real)); // the padding goes
        call(lock, callbacks);
        real = audioBuffer_.size(); // with what arrived during the callbacks
    }
    audioBuffer_.clear();
    if (!tokenizer_)
        return "";
    auto text = tokenizer_->decode(std::span<const std::int64_t>(accumulatedTokenIds_));
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

void StreamingEouAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    processedChunks_ = 0;
    totalSamplesProcessed_ = 0;
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    try {
        resetCaches();
    } catch (const std::exception&) {
        // The caches that could not be replaced keep their values.
    }
    if (rnntDecoder_)
        rnntDecoder_->resetState();
}

void StreamingEouAsrManager::reset() {
    const std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingEouAsrManager::cleanup() {
    const std::lock_guard lock(mutex_);
    resetLocked();
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    preCache_.reset();
    cacheLastChannel_.reset();
    cacheLastTime_.reset();
    cacheLastChannelLen_.reset();
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0)
        return;
    const std::lock_guard lock(mutex_);
    audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(seconds * 16000), 0.0f);
}

void StreamingEouAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    const std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setEouCallback(TranscriptCallback callback) {
    const std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
    const std::lock_guard lock(mutex_);
    return tokenizer_ ? tokenizer_->decode(std::span<const std::int64_t>(accumulatedTokenIds_)) : "";
}

std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
    const std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    const std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
    const std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

void StreamingEouAsrManager::saveDebugFeatures(const std::filesystem::path& file) const {
    const std::lock_guard lock(mutex_);
    platform::Json json = {{"mel_features", debugFeatureBuffer_}, {"count", debugFeatureBuffer_.size()}};
    platform::private_files::writeAtomically(file, json.dump(2));
    logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + file.string());
}

bool StreamingEouAsrManager::eouDetected() const {
    const std::lock_guard lock(mutex_);
    return eouDetected_;
}

int StreamingEouAsrManager::eouDebounceMs() const {
    const std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

void StreamingEouAsrManager::setEouDebounceMs(int milliseconds) {
    const std::lock_guard lock(mutex_);
    eouDebounceMs_ = milliseconds;
}

platform::neural::ModelConfiguration StreamingEouAsrManager::configuration() const {
    const std::lock_guard lock(mutex_);
    return configuration_;
}

bool StreamingEouAsrManager::usesFusedDecoder() const {
    const std::lock_guard lock(mutex_);
    return rnntDecoder_ && rnntDecoder_->usesFusedModel();
}

} // namespace corvenna
