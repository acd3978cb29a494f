#include "engine/asr/streaming/sliding_window_asr_manager.h"

#include "engine/asr/streaming/streaming_asr_utils.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/number_text.h"
#include "platform/error.h"
#include "platform/task.h"
#include "platform/unicode.h"

#include <algorithm>
#include <utility>

namespace corvenna {

namespace {

constexpr std::int64_t kSampleRate = 16000;

std::int64_t samplesOf(double seconds) {
    return static_cast<std::int64_t>(seconds * static_cast<double>(kSampleRate));
}

} // namespace

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : audioConverter_(AudioFormat::monoFloat(kSampleRate)), config_(std::move(config)) {
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" +
                 number_text::shortest(config_.chunkSeconds) +
                 "s left=" + number_text::shortest(config_.leftContextSeconds) +
                 "s right=" + number_text::shortest(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    recognizerThread_.request_stop(); // before the input ends, so that the thread does not flush
    input_.close();
    if (recognizerThread_.joinable())
        recognizerThread_.join();
}

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                         const DownloadProgressHandler& progressHandler) {
    logger_.info("Loading ASR models...");
    const std::filesystem::path folder =
        AsrModels::download(to, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, progressHandler);
    loadModels(AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                               std::nullopt, progressHandler));
}

void SlidingWindowAsrManager::loadModels(AsrModels models) {
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    auto manager = std::make_shared<AsrManager>(config_.asrConfig(), std::nullopt);
    {
        std::lock_guard lock(mutex_);
        asrManager_ = manager;
    }
    manager->loadModels(std::move(models));
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary,
                                                          CtcModels ctcModels,
                                                          std::optional<VocabularyRescorerConfig> config) {
    const auto terms = vocabulary.terms.size();
    auto session = std::make_shared<const VocabularyBoostingSession>(std::move(vocabulary),
                                                                     std::move(ctcModels), config);
    setVocabularyBoosting(std::move(session));
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) +
                 " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
}

std::shared_ptr<const VocabularyBoostingSession> SlidingWindowAsrManager::vocabularyBoosting() const {
    std::lock_guard lock(mutex_);
    return vocabularyBoosting_;
}

void SlidingWindowAsrManager::setVocabularyBoosting(
    std::shared_ptr<const VocabularyBoostingSession> session) {
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    config_.validate();
    std::lock_guard lock(mutex_);
    if (!asrManager_)
        throw ASRError::notInitialized();
    if (started_)
        throw SlidingWindowAsrError::streamAlreadyExists(audioSource_);
    const std::string name(platform::toString(source));
    logger_.info("Starting sliding-window ASR engine for source: " + name + "...");
    audioSource_ = source;
    decoderState_.emplace(TdtDecoderState::make(asrManager_->decoderLayerCount()));
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowRenderedLastWord_.reset();
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    startTime_ = platform::Date::now();
    started_ = true;
    recognizerThread_ = std::jthread([this](std::stop_token stop) { recognitionLoop(stop); });
    logger_.info("Sliding-window ASR engine started successfully");
}

void SlidingWindowAsrManager::streamAudio(const PcmBufferView& buffer) {
    input_.push(PcmBuffer{buffer.format, std::vector<float>(buffer.samples.begin(), buffer.samples.end())});
}

std::shared_ptr<SlidingWindowUpdateStream> SlidingWindowAsrManager::transcriptionUpdates() {
    auto stream = std::make_shared<SlidingWindowUpdateStream>();
    std::shared_ptr<SlidingWindowUpdateStream> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(updates_, stream).lock();
    }
    // The replaced stream is ended, so that its consumer does not wait for updates that never come.
    if (previous)
        previous->close();
    return stream;
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard lock(mutex_);
    return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(mutex_);
    return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

std::int64_t SlidingWindowAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

std::int64_t SlidingWindowAsrManager::failedWindowCount() const {
    std::lock_guard lock(mutex_);
    return failedWindowCount_;
}

std::optional<SlidingWindowAsrError> SlidingWindowAsrManager::lastWindowError() const {
    std::lock_guard lock(mutex_);
    return lastWindowError_;
}

void SlidingWindowAsrManager::recognitionLoop(std::stop_token stop) {
    logger_.info("Recognition task started, waiting for audio...");
    while (std::optional<PcmBuffer> buffer = input_.pop(stop)) {
        std::vector<float> samples;
        try {
            StreamingAsrUtils::appendAudio(buffer->view(), audioConverter_, samples);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (platform::isCancellation(failure) || stop.stop_requested())
                return;
            const auto error = SlidingWindowAsrError::audioBufferProcessingFailed(failure);
            logger_.error("Audio buffer processing error: " + std::string(error.what()));
            std::lock_guard lock(mutex_);
            attemptErrorRecovery(error);
            continue;
        }
        std::unique_lock lock(mutex_);
        schedule(lock, std::move(samples), stop);
    }
    if (stop.stop_requested())
        return; // cancelled: nothing more is decoded
    std::unique_lock lock(mutex_);
    flush(lock, stop);
    logger_.info("Recognition task completed");
}

void SlidingWindowAsrManager::schedule(std::unique_lock<std::mutex>& lock, std::vector<float> samples,
                                       std::stop_token stop) {
    const std::int64_t chunk = samplesOf(config_.chunkSeconds);
    const std::int64_t left = samplesOf(config_.leftContextSeconds);
    const std::int64_t right = samplesOf(config_.rightContextSeconds);
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    while (!stop.stop_requested()) {
        const auto buffered = static_cast<std::int64_t>(sampleBuffer_.size());
        const std::int64_t end = bufferStartIndex_ + buffered;
        const std::int64_t windowEnd = nextWindowCenterStart_ + chunk + right;
        if (end < windowEnd)
            return;
        const std::int64_t windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - left);
        const std::int64_t s = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
        const std::int64_t e = windowEnd - bufferStartIndex_;
        if (buffered < e || e - s <= 0)
            return;
        const Window window{std::vector<float>(sampleBuffer_.begin() + s, sampleBuffer_.begin() + e),
                            windowStart, false};
        if (!processWindow(lock, window, stop))
            continue; // reset meanwhile: the schedule starts again from the new state
        nextWindowCenterStart_ += chunk;
        trim(chunk, left);
    }
}

void SlidingWindowAsrManager::flush(std::unique_lock<std::mutex>& lock, std::stop_token stop) {
    const std::int64_t chunk = samplesOf(config_.chunkSeconds);
    const std::int64_t left = samplesOf(config_.leftContextSeconds);
    while (!stop.stop_requested()) {
        const auto buffered = static_cast<std::int64_t>(sampleBuffer_.size());
        const std::int64_t end = bufferStartIndex_ + buffered;
        if (nextWindowCenterStart_ >= end)
            return;
        const std::int64_t length = std::min(end - nextWindowCenterStart_, chunk);
        const std::int64_t centreEnd = nextWindowCenterStart_ + length;
        std::int64_t windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - left);
        const bool isLast = centreEnd >= end;
        if (isLast) // the last window reaches back to cover a full chunk and its left context
            windowStart = std::min(windowStart, std::max<std::int64_t>(0, centreEnd - chunk - left));
        const std::int64_t s = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
        const std::int64_t e = centreEnd - bufferStartIndex_;
        if (!(s < e && buffered >= e))
            return;
        const Window window{std::vector<float>(sampleBuffer_.begin() + s, sampleBuffer_.begin() + e),
                            windowStart, isLast};
        if (!processWindow(lock, window, stop))
            continue;
        nextWindowCenterStart_ += length;
        trim(chunk, left);
    }
}

void SlidingWindowAsrManager::trim(std::int64_t chunk, std::int64_t left) {
    const std::int64_t keepFrom = std::max<std::int64_t>(0, nextWindowCenterStart_ - left - chunk);
    const std::int64_t drop = keepFrom - bufferStartIndex_;
    if (drop >= 1 && drop <= static_cast<std::int64_t>(sampleBuffer_.size())) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        bufferStartIndex_ += drop;
    }
}

double SlidingWindowAsrManager::receivedSeconds() const {
    return static_cast<double>(bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size())) /
           static_cast<double>(kSampleRate);
}

std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    input_.close();
    std::jthread thread;
    {
        std::lock_guard lock(mutex_);
        thread = std::move(recognizerThread_);
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard lock(mutex_);
    if (processedChunks_ == 0 && lastWindowError_) {
        logger_.error("All " + std::to_string(failedWindowCount_) +
                      " window(s) failed to process; throwing last error instead of returning an empty "
                      "transcript");
        throw *lastWindowError_;
    }
    if (failedWindowCount_ > 0)
        logger_.warning(std::to_string(failedWindowCount_) +
                        " window(s) failed during streaming; transcript may be missing segments");
    const std::string result = !vocabularyBoosting_ && !accumulatedTokens_.empty() && asrManager_
                                   ? asrManager_->convertTokensToText(accumulatedTokens_)
                                   : appendingVolatile(confirmedTranscript_, volatileTranscript_);
    logger_.info("Final transcription: " + std::to_string(platform::unicode::characterCount(result)) +
                 " characters");
    return result;
}

void SlidingWindowAsrManager::reset() {
    std::lock_guard lock(mutex_);
    ++generation_;
    volatileTranscript_.clear();
    confirmedTranscript_.clear();
    processedChunks_ = 0;
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    startTime_ = platform::Date::now();
    sampleBuffer_.clear();
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
    if (asrManager_)
        decoderState_.emplace(TdtDecoderState::make(asrManager_->decoderLayerCount()));
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowRenderedLastWord_.reset();
    logger_.info("SlidingWindowAsrManager reset for source: " +
                 std::string(platform::toString(audioSource_)));
}

void SlidingWindowAsrManager::cancel() {
    std::jthread thread;
    std::shared_ptr<SlidingWindowUpdateStream> updates;
    {
        std::lock_guard lock(mutex_);
        thread = std::move(recognizerThread_);
        updates = updates_.lock();
    }
    // Stopped before the input ends: a thread that found the input ended unstopped would flush the tail.
    thread.request_stop();
    input_.close();
    if (thread.joinable())
        thread.join();
    if (updates)
        updates->close();
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    std::shared_ptr<AsrManager> manager;
    {
        std::lock_guard lock(mutex_);
        manager = std::exchange(asrManager_, nullptr);
    }
    if (manager)
        manager->cleanup();
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

} // namespace corvenna
