#include "engine/asr/streaming/streaming_nemotron_asr_manager.h"

#include "engine/asr/batch/encoder_cache_manager.h"
#include "engine/asr/streaming/streaming_asr_utils.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/scalar_array.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "platform/task.h"

#include <algorithm>
#include <limits>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

constexpr double kFrameSeconds = 0.08;
constexpr int kMaxSymbolsPerFrame = 10;

void requireFloat32(const MultiArray& array, const std::string& name) {
    if (array.type() != ElementType::Float32)
        throw ASRError::processingFailed("Expected Float32 for " + name);
}

// The index of the largest logit (from minus infinity; the first of equal ones wins, NaN never does).
std::int64_t argmax(const MultiArray& logits) {
    requireFloat32(logits, "logits");
    if (logits.count() < 1)
        throw ASRError::processingFailed("The joint network returned no logits");
    float best = -std::numeric_limits<float>::infinity();
    std::int64_t index = 0;
    if (logits.isContiguous()) {
        const float* values = logits.data<float>();
        for (std::int64_t i = 0; i < logits.count(); ++i) {
            if (values[i] > best) {
                best = values[i];
                index = i;
            }
        }
        return index;
    }
    for (std::int64_t i = 0; i < logits.count(); ++i) {
        const auto value = static_cast<float>(logits.value(i));
        if (value > best) {
            best = value;
            index = i;
        }
    }
    return index;
}

} // namespace

StreamingNemotronAsrManager::StreamingNemotronAsrManager(
    std::optional<platform::neural::ModelConfiguration> configuration,
    std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(
          platform::neural::ComputeUnits::cpuAndNeuralEngine))) {}

std::string StreamingNemotronAsrManager::displayName() const {
    const std::lock_guard lock(mutex_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

void StreamingNemotronAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt, nullptr);
}

void StreamingNemotronAsrManager::loadModels(
    const std::optional<std::filesystem::path>& to,
    const std::optional<platform::neural::ModelConfiguration>& configuration,
    const DownloadProgressHandler& progressHandler) {
    if (configuration) {
        const std::lock_guard lock(mutex_);
        mlConfiguration_ = *configuration;
    }
    const auto base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const auto repository = requestedChunkSize_ ? repo(*requestedChunkSize_) : Repo::nemotronStreaming2240;
    const auto folder = base / folderName(repository);
    ModelHub::loadWithRecovery(
        repository, base,
        modelNameSet({ModelNames::NemotronStreaming::encoderInt8File,
                      ModelNames::NemotronStreaming::decoderFile, ModelNames::NemotronStreaming::jointFile,
                      ModelNames::NemotronStreaming::tokenizer}),
        std::nullopt, DownloadConfig::defaults(), progressHandler, [&] {
            loadModels(folder);
            return true;
        });
}

void StreamingNemotronAsrManager::loadModels(const std::filesystem::path& folder) {
    const std::lock_guard lock(mutex_);
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    const auto metadata = folder / ModelNames::NemotronStreaming::metadata;
    if (std::filesystem::exists(metadata)) {
        config_ = NemotronStreamingConfig::fromFile(metadata);
        logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                     std::to_string(config_.chunkMelFrames) + " mel frames");
    }
    melExtractor_ =
        NemotronMelExtractor{StreamingAsrUtils::makeMelSpectrogram(static_cast<int>(config_.melFeatures)),
                             static_cast<int>(config_.melFeatures), 160};
    encoder_ = platform::neural::Model::load(folder / ModelNames::NemotronStreaming::encoderInt8File,
                                             mlConfiguration_);
    decoder_ =
        platform::neural::Model::load(folder / ModelNames::NemotronStreaming::decoderFile, mlConfiguration_);
    joint_ =
        platform::neural::Model::load(folder / ModelNames::NemotronStreaming::jointFile, mlConfiguration_);
    const auto fused = folder / ModelNames::NemotronStreaming::decoderJointFile;
    if (std::filesystem::exists(fused)) {
        decoderJoint_ = platform::neural::Model::load(fused, mlConfiguration_);
        logger_.info("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled");
    }
    tokenizer_ = std::make_shared<const Tokenizer>(folder / ModelNames::NemotronStreaming::tokenizer);
    resetStates();
    if (!encoderProducesNonZeroOutput()) {
        throw ASRError::encoderInstantiationFailed("Nemotron int8 encoder returned all-zero output on a "
                                                   "load-time probe \u2014 the ANE program did not "
                                                   "instantiate (see CoreML ANEProgramProcessRequestDirect "
                                                   "status=0x12). This is the iPadOS cold-start "
                                                   "failure; re-download or update the encoder model.");
    }
    resetStates();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() {
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_)
        throw ASRError::notInitialized();
    auto mel = MultiArray::make({1, config_.melFeatures, config_.totalMelFrames}, ElementType::Float32);
    auto* values = mel->data<float>();
    for (std::int64_t k = 0; k < mel->count(); ++k)
        values[k] = static_cast<float>(k % 17) * 0.01f + 0.1f;
    const platform::neural::DictionaryFeatureProvider input(
        FeatureMap{{"mel", mel},
                   {"mel_length", int32Scalar(config_.totalMelFrames)},
                   {"cache_channel", cacheChannel_},
                   {"cache_time", cacheTime_},
                   {"cache_len", cacheLen_}});
    const auto output = encoder_->prediction(input);
    const auto encoded = output.multiArray("encoded");
    if (!encoded)
        throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    for (std::int64_t i = 0; i < encoded->count(); ++i) {
        if (encoded->value(i) != 0)
            return true;
    }
    return false;
}

void StreamingNemotronAsrManager::resetStates() {
    const auto caches =
        EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    cacheChannel_ = caches.channel;
    cacheTime_ = caches.time;
    cacheLen_ = caches.len;
    cacheLen_->data<std::int32_t>()[0] = 1;
    melCache_.reset();
    hState_ = EncoderCacheManager::createZeroArray({config_.decoderLayers, 1, config_.decoderHidden},
                                                   ElementType::Float32);
    cState_ = EncoderCacheManager::createZeroArray({config_.decoderLayers, 1, config_.decoderHidden},
                                                   ElementType::Float32);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

void StreamingNemotronAsrManager::requireLoaded() const {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_)
        throw ASRError::notInitialized();
}

void StreamingNemotronAsrManager::appendAudio(const PcmBufferView& buffer) {
    const std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

std::string StreamingNemotronAsrManager::process(const PcmBufferView& buffer, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    requireLoaded();
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
    processChunks(lock, stop);
    return "";
}

void StreamingNemotronAsrManager::processBufferedAudio(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    requireLoaded();
    processChunks(lock, stop);
}

void StreamingNemotronAsrManager::processChunks(std::unique_lock<std::mutex>& lock, std::stop_token stop) {
    const auto chunk = [&] { return static_cast<std::size_t>(config_.chunkSamples()); };
    StreamingAsrUtils::processWholeWindows(
        audioBuffer_, chunk, chunk, stop,
        [&](std::span<const float> samples) { return processChunk(samples, stop); },
        [&](const std::optional<std::string>& text) { call(lock, text); });
}

void StreamingNemotronAsrManager::call(std::unique_lock<std::mutex>& lock,
                                       const std::optional<std::string>& text) {
    if (!text || !partialCallback_)
        return;
    const auto callback = partialCallback_;
    lock.unlock();
    callback(*text);
    lock.lock();
}

MultiArrayPtr StreamingNemotronAsrManager::prependMelCache(const MultiArray& mel) const {
    const auto frames = mel.shape()[2];
    auto input = MultiArray::make({1, config_.melFeatures, config_.totalMelFrames}, ElementType::Float32);
    auto* destination = input->data<float>();
    const auto width = config_.totalMelFrames;
    if (melCache_) {
        const auto cached = std::min(melCache_->shape()[2], config_.totalMelFrames);
        for (std::int64_t band = 0; band < config_.melFeatures; ++band) {
            for (std::int64_t j = 0; j < cached; ++j)
                destination[band * width + j] = static_cast<float>(melCache_->valueAt({0, band, j}));
        }
    }
    const auto copied = std::min(config_.totalMelFrames - config_.preEncodeCache, frames);
    const float* source = mel.data<float>();
    const auto sourceBand = mel.strides()[1];
    const auto sourceFrame = mel.strides()[2];
    for (std::int64_t band = 0; band < config_.melFeatures; ++band) {
        for (std::int64_t j = 0; j < copied; ++j)
            destination[band * width + config_.preEncodeCache + j] =
                source[band * sourceBand + j * sourceFrame];
    }
    return input;
}

MultiArrayPtr StreamingNemotronAsrManager::extractMelCache(const MultiArray& mel) const {
    const auto frames = mel.shape()[2];
    const auto kept = std::min(frames, config_.preEncodeCache);
    auto cache = MultiArray::make({1, config_.melFeatures, kept}, ElementType::Float32);
    auto* destination = cache->data<float>();
    const float* source = mel.data<float>();
    for (std::int64_t band = 0; band < config_.melFeatures; ++band) {
        for (std::int64_t j = 0; j < kept; ++j)
            destination[band * kept + j] =
                source[band * mel.strides()[1] + (frames - kept + j) * mel.strides()[2]];
    }
    return cache;
}

std::optional<std::string> StreamingNemotronAsrManager::processChunk(std::span<const float> samples,
                                                                     std::stop_token stop) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
        !hState_ || !cState_)
        throw ASRError::notInitialized();
    const auto mel = melExtractor_->melSpectrogram(samples);
    if (mel->shape()[1] != config_.melFeatures)
        throw ASRError::processingFailed("The mel features have another band count than the configuration");
    const platform::neural::DictionaryFeatureProvider encoderInput(
        FeatureMap{{"mel", prependMelCache(*mel)},
                   {"mel_length", int32Scalar(config_.totalMelFrames)},
                   {"cache_channel", cacheChannel_},
                   {"cache_time", cacheTime_},
                   {"cache_len", cacheLen_}});
    const auto output = encoder_->prediction(encoderInput);
    if (auto value = output.multiArray("cache_channel_out"))
        cacheChannel_ = value;
    if (auto value = output.multiArray("cache_time_out"))
        cacheTime_ = value;
    if (auto value = output.multiArray("cache_len_out"))
        cacheLen_ = value;
    const auto encoded = output.multiArray("encoded");
    if (!encoded)
        throw ASRError::processingFailed("Encoder failed to produce output");
    if (encoded->rank() != 3 || encoded->shape()[0] < 1) {
        throw ASRError::processingFailed("Expected an encoder output of shape [1, D, T], got " +
                                         platform::neural::describeShape(encoded->shape()));
    }
    melCache_ = extractMelCache(*mel);

    const auto frames = encoded->shape()[2];
    std::int32_t token = lastToken_;
    auto h = hState_;
    auto c = cState_;
    bool emitted = false;
    auto tokenLength = int32Scalar(1);
    for (std::int64_t t = 0; t < frames; ++t) {
        const auto encoderStep = StreamingAsrUtils::timeStep(*encoded, t);
        for (int symbols = 0; symbols < kMaxSymbolsPerFrame; ++symbols) {
            if (stop.stop_requested())
                throw platform::CancellationError();
            auto tokenInput = MultiArray::make({1, 1}, ElementType::Int32);
            tokenInput->data<std::int32_t>()[0] = token;
            MultiArrayPtr logits, hOut, cOut;
            if (decoderJoint_) {
                const auto result = decoderJoint_->prediction(
                    platform::neural::DictionaryFeatureProvider(FeatureMap{{"token", tokenInput},
                                                                           {"token_length", tokenLength},
                                                                           {"h_in", h},
                                                                           {"c_in", c},
                                                                           {"encoder", encoderStep}}));
                logits = result.multiArray("logits");
                hOut = result.multiArray("h_out");
                cOut = result.multiArray("c_out");
                if (!logits || !hOut || !cOut)
                    throw ASRError::processingFailed("Fused decoder_joint failed");
            } else {
                const auto prediction =
                    decoder_->prediction(platform::neural::DictionaryFeatureProvider(FeatureMap{
                        {"token", tokenInput}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}}));
                const auto decoderOut = prediction.multiArray("decoder_out");
                hOut = prediction.multiArray("h_out");
                cOut = prediction.multiArray("c_out");
                if (!decoderOut || !hOut || !cOut)
                    throw ASRError::processingFailed("Decoder failed");
                if (decoderOut->rank() != 3 || decoderOut->shape()[2] < 1)
                    throw ASRError::processingFailed("Expected a decoder output of shape [1, H, T]");
                const auto jointOut =
                    joint_->prediction(platform::neural::DictionaryFeatureProvider(FeatureMap{
                        {"encoder", encoderStep}, {"decoder", StreamingAsrUtils::timeStep(*decoderOut, 0)}}));
                logits = jointOut.multiArray("logits");
                if (!logits)
                    throw ASRError::processingFailed("Joint failed");
            }
            if (hOut->shape() != hState_->shape() || cOut->shape() != cState_->shape()) {
                throw ASRError::processingFailed("The prediction network's state has shape " +
                                                 platform::neural::describeShape(hOut->shape()) +
                                                 ", expected " +
                                                 platform::neural::describeShape(hState_->shape()));
            }
            const auto k = argmax(*logits);
            if (k == config_.blankIdx)
                break;
            if (k > std::numeric_limits<std::int32_t>::max())
                throw ASRError::processingFailed("Token id " + std::to_string(k) + " does not fit 32 bits");
            accumulatedTokenIds_.push_back(k);
            TokenTiming timing;
            timing.token = tokenizer_ ? tokenizer_->rawToken(k).value_or("") : "";
            timing.tokenId = k;
            timing.startTime = static_cast<double>(t + absoluteFrameBase_) * kFrameSeconds;
            timing.endTime = timing.startTime + kFrameSeconds;
            timing.confidence = 1.0f;
            accumulatedTokenTimings_.push_back(std::move(timing));
            token = static_cast<std::int32_t>(k);
            h = hOut;
            c = cOut;
            emitted = true;
        }
    }
    absoluteFrameBase_ += frames;
    lastToken_ = token;
    hState_ = h;
    cState_ = c;
    ++processedChunks_;
    if (emitted && tokenizer_)
        return tokenizer_->decode(std::span<const std::int64_t>(accumulatedTokenIds_));
    return std::nullopt;
}

std::string StreamingNemotronAsrManager::finish(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return finishLocked(lock, stop);
}

StreamingNemotronAsrManager::FinishResult
StreamingNemotronAsrManager::finishWithTokenTimings(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    auto text = finishLocked(lock, stop);
    return {std::move(text), lastFinishTokenTimings_};
}

std::string StreamingNemotronAsrManager::finishLocked(std::unique_lock<std::mutex>& lock,
                                                      std::stop_token stop) {
    if (!tokenizer_)
        throw ASRError::notInitialized();
    requireLoaded();
    // Every kept sample is decoded: the complete chunks, then the rest padded with zeros to one chunk.
    processChunks(lock, stop);
    const auto chunk = config_.chunkSamples();
    std::optional<std::string> partial;
    StreamingAsrUtils::processRemainingAudio(
        audioBuffer_, chunk, [&](std::span<const float> samples) { partial = processChunk(samples, stop); });
    call(lock, partial);
    auto text = tokenizer_->decode(std::span<const std::int64_t>(accumulatedTokenIds_));
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    return text;
}

void StreamingNemotronAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    try {
        resetStates();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
}

void StreamingNemotronAsrManager::reset() {
    const std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingNemotronAsrManager::cleanup() {
    const std::lock_guard lock(mutex_);
    resetLocked();
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    tokenizer_.reset();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    melCache_.reset();
    hState_.reset();
    cState_.reset();
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    const std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    const std::lock_guard lock(mutex_);
    return tokenizer_ ? tokenizer_->decode(std::span<const std::int64_t>(accumulatedTokenIds_)) : "";
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    const std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    const std::lock_guard lock(mutex_);
    return config_;
}

platform::neural::ModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    const std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

} // namespace corvenna
