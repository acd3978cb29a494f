#include "engine/diarization/end_to_end/sortformer_diarizer.h"

#include "engine/diarization/common/finite_samples.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/sortformer_error.h"
#include "platform/task.h"

#include <algorithm>
#include <cmath>

namespace corvenna {
namespace {

constexpr std::int64_t F = SortformerConfig::melFeatures;
constexpr std::int64_t kHop = SortformerConfig::melStride;
constexpr std::int64_t kWindow = SortformerConfig::melWindow;

DiarizerTimelineConfig withModelSlots(DiarizerTimelineConfig config) {
    config.numSpeakers = SortformerConfig::numSpeakers;
    return config;
}

const SortformerConfig& validated(const SortformerConfig& config) {
    config.validate();
    return config;
}

} // namespace

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(withModelSlots(std::move(timelineConfig)))),
      state_(validated(config)), config_(std::move(config)), logger_("SortformerDiarizerPipeline"),
      stateUpdater_(config_) {
    resetAudioStream();
}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::neural::ComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    auto models = SortformerModels::load(config_, mainModelPath, computeUnits);
    checkConfiguration(models);
    const double seconds = models.compilationDuration();
    install(std::move(models));
    logger_.info("Sortformer initialized in " + number_text::fixed(seconds, 2) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    checkConfiguration(models);
    install(std::move(models));
    logger_.info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::install(SortformerModels models) {
    std::lock_guard guard(lock_);
    models_ = std::move(models);
    state_ = SortformerStreamingState(config_);
    resetBuffers(false);
}

void SortformerDiarizer::checkConfiguration(const SortformerModels& models) const {
    const auto model = models.embeddedConfig();
    if (!model)
        return;
    const SortformerModels::EmbeddedConfig ours{config_.chunkLen, config_.chunkLeftContext,
                                                config_.chunkRightContext, config_.fifoLen,
                                                config_.spkcacheLen};
    if (*model == ours)
        return;
    const auto describe = [](const SortformerModels::EmbeddedConfig& c) {
        return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) +
               ", fifoLen=" + std::to_string(c.fifoLen) + ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    logger_.error(
        "Sortformer config mismatch — diarizer config does not match the loaded model. This produces "
        "incorrect and much slower diarization. diarizer(" +
        describe(ours) + ") vs model(" + describe(*model) +
        "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard guard(lock_);
    return numFramesProcessed_;
}

std::optional<double> SortformerDiarizer::modelFrameHz() const {
    return 1.0 / static_cast<double>(SortformerConfig::frameDurationSeconds());
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    std::lock_guard guard(lock_);
    return timeline_;
}

std::vector<float> SortformerDiarizer::normalized(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) const {
    if (firstNonFiniteSample(samples))
        throw SortformerError::invalidAudioData();
    if (!sourceSampleRate || *sourceSampleRate == SortformerConfig::sampleRate || samples.empty())
        return std::vector<float>(samples.begin(), samples.end());
    return AudioConverter(SortformerConfig::sampleRate).resample(samples, *sourceSampleRate);
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    const auto audio = normalized(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    receiveAudio(audio);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::stop_token stop) {
    std::lock_guard guard(lock_);
    auto result = runReadyChunks(stop);
    if (!result)
        return std::nullopt;
    numFramesProcessed_ += result->finalizedFrameCount;
    return timeline_->addChunk(*result);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::stop_token stop) {
    const auto audio = normalized(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    if (melInputExhausted_) {
        warnAboutLateAudio();
        return std::nullopt;
    }
    receiveAudio(audio);
    auto result = runReadyChunks(stop);
    if (!result)
        return std::nullopt;
    numFramesProcessed_ += result->finalizedFrameCount;
    return timeline_->addChunk(*result);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession(std::stop_token stop) {
    std::lock_guard guard(lock_);
    if (!models_)
        throw SortformerError::notInitialized();
    if (finalized_)
        return std::nullopt;
    flushEndOfStream();
    std::vector<float> predictions;
    std::optional<std::vector<float>> tentative;
    while (auto result = runReadyChunks(stop)) {
        predictions.insert(predictions.end(), result->finalizedPredictions.begin(),
                           result->finalizedPredictions.end());
        numFramesProcessed_ += result->finalizedFrameCount;
        tentative = std::move(result->tentativePredictions);
    }
    if (!tentative)
        tentative = timeline_->tentativePredictions();
    predictions.insert(predictions.end(), tentative->begin(), tentative->end());
    numFramesProcessed_ += static_cast<std::int64_t>(tentative->size()) / SortformerConfig::numSpeakers;
    std::optional<DiarizerTimelineUpdate> update;
    if (!predictions.empty())
        update = timeline_->addPredictions(std::move(predictions), {});
    timeline_->finalize();
    finalized_ = true;
    return update;
}

void SortformerDiarizer::reset() {
    std::lock_guard guard(lock_);
    state_ = SortformerStreamingState(config_);
    resetBuffers(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    std::lock_guard guard(lock_);
    models_.reset();
    state_.cleanup();
    resetBuffers(false);
    logger_.info("Sortformer resources cleaned up");
}

void SortformerDiarizer::resetAudioStream() {
    featureBuffer_.clear();
    startFeat_ = 0;
    lastAudioSample_ = 0;
    melFramesEmitted_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    realSamplesReceived_ = 0;
    audioBuffer_.assign(static_cast<std::size_t>(melSpectrogram_.nFFT() / 2), 0.0f);
}

void SortformerDiarizer::resetBuffers(bool keepingSpeakers) {
    resetAudioStream();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_->reset(keepingSpeakers);
    featureBuffer_.reserve(static_cast<std::size_t>((config_.chunkMelFrames() + config_.coreFrames()) * F));
}

void SortformerDiarizer::warnAboutLateAudio() {
    if (warnedDroppedAudio_)
        return;
    logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
    warnedDroppedAudio_ = true;
}

void SortformerDiarizer::receiveAudio(std::span<const float> samples) {
    if (melInputExhausted_) {
        warnAboutLateAudio();
        return;
    }
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    if (realSamplesReceived_ < kWindow / 2)
        return;
    const std::int64_t ready = (realSamplesReceived_ - kWindow / 2) / kHop + 1;
    if (ready > melFramesEmitted_)
        emitMelFrames(ready - melFramesEmitted_);
}

void SortformerDiarizer::emitMelFrames(std::int64_t count) {
    const auto mel = melSpectrogram_.computeFlatTransposed(
        audioBuffer_, lastAudioSample_, AudioMelSpectrogram::PaddingMode::prePadded, count);
    featureBuffer_.insert(featureBuffer_.end(), mel.mel.begin(), mel.mel.begin() + count * F);
    const auto consumed =
        std::min<std::int64_t>(count * kHop, static_cast<std::int64_t>(audioBuffer_.size()));
    if (consumed > 0) {
        lastAudioSample_ = audioBuffer_[static_cast<std::size_t>(consumed - 1)];
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + consumed);
    }
    melFramesEmitted_ += count;
}

void SortformerDiarizer::flushEndOfStream() {
    if (melInputExhausted_)
        return;
    melInputExhausted_ = true;
    if (realSamplesReceived_ == 0)
        return;
    const std::int64_t total = (realSamplesReceived_ + melSpectrogram_.nFFT() - kWindow) / kHop + 1;
    const std::int64_t count = total - melFramesEmitted_;
    if (count <= 0)
        return;
    const auto tail = static_cast<std::size_t>(melSpectrogram_.nFFT() / 2);
    const float c = AudioMelSpectrogram::defaultPreemph;
    if (c != 0 && !audioBuffer_.empty()) {
        // The pre-emphasised tail is silent: x·c^(i+1) − c·x·c^i = 0.
        float value = audioBuffer_.back();
        for (std::size_t i = 0; i < tail; ++i) {
            value *= c;
            audioBuffer_.push_back(value);
        }
    } else {
        audioBuffer_.insert(audioBuffer_.end(), tail, 0.0f);
    }
    emitMelFrames(count);
}

std::optional<SortformerDiarizer::CutChunk> SortformerDiarizer::cutNextChunk() {
    const std::int64_t core = config_.coreFrames();
    const std::int64_t lc =
        static_cast<std::int64_t>(config_.chunkLeftContext) * SortformerConfig::subsamplingFactor;
    const std::int64_t rc =
        static_cast<std::int64_t>(config_.chunkRightContext) * SortformerConfig::subsamplingFactor;
    const std::int64_t available = static_cast<std::int64_t>(featureBuffer_.size()) / F;
    const std::int64_t end = std::min(available, startFeat_ + core);
    if (startFeat_ >= end || available < end + rc)
        return std::nullopt;
    const std::int64_t left = std::min(startFeat_, lc);
    const std::int64_t first = startFeat_ - left;
    CutChunk chunk{
        std::vector<float>(featureBuffer_.begin() + first * F, featureBuffer_.begin() + (end + rc) * F),
        end + rc - first};
    startFeat_ = end;
    const std::int64_t drop = end - lc;
    if (drop >= 1) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + drop * F);
        startFeat_ -= drop;
    }
    return chunk;
}

StreamingUpdateResult SortformerDiarizer::runChunk(std::span<const float> features, std::int64_t frames,
                                                   std::int64_t leftContext, std::int64_t rightContext) {
    auto output = models_->runMainModel(features, frames, state_.spkcache, state_.spkcacheLength, state_.fifo,
                                        state_.fifoLength, config_);
    const auto embeddingCount =
        std::clamp<std::int64_t>(SortformerConfig::preEncoderDims * output.chunkLength, 0,
                                 static_cast<std::int64_t>(output.chunkEmbeddings.size()));
    auto result = stateUpdater_.streamingUpdate(
        state_,
        std::span<const float>(output.chunkEmbeddings.data(), static_cast<std::size_t>(embeddingCount)),
        output.predictions, leftContext, rightContext);
    diarizerChunkIndex_ += 1;
    return result;
}

std::optional<DiarizerChunkResult> SortformerDiarizer::runReadyChunks(std::stop_token stop) {
    if (!models_)
        throw SortformerError::notInitialized();
    constexpr std::int64_t N = SortformerConfig::numSpeakers;
    std::vector<float> finalized;
    std::int64_t finalizedFrames = 0;
    std::vector<float> tentative;
    while (auto chunk = cutNextChunk()) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const auto result =
            runChunk(chunk->features, chunk->frames, diarizerChunkIndex_ > 0 ? config_.chunkLeftContext : 0,
                     config_.chunkRightContext);
        finalized.insert(finalized.end(), result.confirmed.begin(), result.confirmed.end());
        finalizedFrames += result.confirmedFrameCount();
        tentative = result.tentative;
    }
    if (finalized.empty())
        return std::nullopt;
    DiarizerChunkResult result;
    result.startFrame = numFramesProcessed_;
    result.finalizedPredictions = std::move(finalized);
    result.finalizedFrameCount = finalizedFrames;
    result.tentativeFrameCount = static_cast<std::int64_t>(tentative.size()) / N;
    result.tentativePredictions = std::move(tentative);
    return result;
}

} // namespace corvenna
