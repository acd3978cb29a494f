// Decoding one window, merging its text into the transcript, and recovering from failures.
#include "engine/asr/streaming/sliding_window_asr_manager.h"
#include "engine/foundation/horizontal_whitespace.h"
#include "engine/foundation/number_text.h"
#include "platform/task.h"
#include "platform/unicode.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvenna {

namespace {

constexpr std::int64_t kFrameSamples = 1280; // one encoder frame, 80 ms
constexpr double kSampleRate = 16000.0;

std::vector<std::string> spaceSeparatedWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Lower-cased, without punctuation and spaces or tabs at either end.
std::string comparableWord(std::string_view word) {
    std::string current(word);
    while (true) {
        std::string next = platform::unicode::withoutEdgePunctuation(trimmingHorizontalWhitespace(current));
        next = std::string(trimmingHorizontalWhitespace(next));
        if (next == current)
            return platform::unicode::lowercased(current);
        current = std::move(next);
    }
}

// Removes `candidate` when it is the whole text or its last space-separated part.
bool removeTrailing(std::string& text, const std::string& candidate) {
    if (text == candidate) {
        text.clear();
        return true;
    }
    if (text.size() > candidate.size() && text.ends_with(candidate) &&
        text[text.size() - candidate.size() - 1] == ' ') {
        text.erase(text.size() - candidate.size() - 1);
        return true;
    }
    return false;
}

} // namespace

std::vector<std::int64_t>
SlidingWindowAsrManager::applyGlobalFrameOffset(std::span<const std::int64_t> timestamps,
                                                std::int64_t windowStartSample) {
    const std::int64_t offset = windowStartSample / kFrameSamples;
    std::vector<std::int64_t> shifted(timestamps.begin(), timestamps.end());
    if (offset != 0) {
        for (std::int64_t& frame : shifted)
            frame += offset;
    }
    return shifted;
}

std::string SlidingWindowAsrManager::appendingVolatile(const std::string& existing,
                                                       const std::string& added) {
    if (existing.empty())
        return added;
    if (added.empty())
        return existing;
    return existing + " " + added;
}

std::optional<std::string>
SlidingWindowAsrManager::renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                          const std::vector<RescoringResult>& replacements) {
    const std::vector<std::string> raw = spaceSeparatedWords(rawText);
    if (raw.empty())
        return std::nullopt;
    const std::string lastRaw = comparableWord(raw.back());
    for (auto replacement = replacements.rbegin(); replacement != replacements.rend(); ++replacement) {
        if (replacement->shouldReplace && comparableWord(replacement->originalWord) == lastRaw) {
            if (replacement->replacementWord && !replacement->replacementWord->empty())
                return *replacement->replacementWord;
            break;
        }
    }
    const std::vector<std::string> rendered = spaceSeparatedWords(renderedText);
    if (rendered.empty())
        return std::nullopt;
    return rendered.back();
}

bool SlidingWindowAsrManager::processWindow(std::unique_lock<std::mutex>& lock, const Window& window,
                                            std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    if (!decoderState_) {
        logger_.error("Decoder state not initialized");
        return true;
    }
    const std::shared_ptr<AsrManager> manager = asrManager_;
    if (!manager)
        return true;
    // The decode runs on a snapshot; the state changes only when the window is applied.
    TdtDecoderState state = TdtDecoderState::independentCopy(*decoderState_);
    const std::vector<std::int64_t> previousTokens = accumulatedTokens_;
    const std::optional<std::vector<std::int64_t>> previousTimestamps = accumulatedTokenTimestamps_;
    const std::uint64_t generation = generation_;

    lock.unlock();
    AsrManager::ChunkTranscription decoded;
    std::exception_ptr failure;
    try {
        decoded = manager->transcribeChunk(window.samples, state, previousTokens, previousTimestamps,
                                           window.startSample / kFrameSamples, window.isLast,
                                           config_.language, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    if (generation != generation_)
        return false;

    if (failure) {
        if (platform::isCancellation(failure) || stop.stop_requested())
            return true;
        ++failedWindowCount_;
        lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(failure);
        logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                      "): " + lastWindowError_->what());
        attemptErrorRecovery(*lastWindowError_);
        return true;
    }
    decoderState_ = std::move(state);
    retract(decoded.droppedPreviousTokens);

    const std::vector<std::int64_t> globalTimestamps =
        applyGlobalFrameOffset(decoded.timestamps, window.startSample);
    const double processingTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string rawText = manager->convertTokensToText(decoded.tokens);
    std::vector<TokenTiming> timings =
        manager->createTokenTimings(decoded.tokens, globalTimestamps, decoded.confidences, {});
    const float confidence =
        manager->calculateConfidence(static_cast<std::int64_t>(decoded.tokens.size()),
                                     platform::unicode::trimmed(rawText).empty(), decoded.confidences);

    accumulatedTokens_.insert(accumulatedTokens_.end(), decoded.tokens.begin(), decoded.tokens.end());
    for (std::size_t i = 0; i < decoded.tokens.size(); ++i)
        accumulatedTokenTimestamps_.push_back(i < globalTimestamps.size() ? globalTimestamps[i] : -1);

    std::int64_t largest = 0;
    for (const std::int64_t frame : globalTimestamps)
        largest = std::max(largest, frame);
    lastProcessedFrame_ = std::max(lastProcessedFrame_, largest);
    ++segmentIndex_;
    ++processedChunks_;
    logger_.debug("Window " + std::to_string(processedChunks_) + ": '" + rawText + "' (" +
                  number_text::fixed(processingTime, 3) + "s)");

    const double received = receivedSeconds();
    const bool shouldConfirm = received >= config_.minContextForConfirmation &&
                               static_cast<double>(confidence) >= config_.confirmationThreshold;

    std::string text = rawText;
    std::vector<RescoringResult> applied;
    std::optional<std::vector<std::string>> detectedTerms;
    std::optional<std::vector<std::string>> appliedTerms;
    if (const auto session = vocabularyBoosting_) {
        lock.unlock();
        std::optional<RescoreOutput> output;
        std::exception_ptr rescoreFailure;
        // The spotter's frames count from the window's first sample: give the rescorer times in the window.
        std::vector<TokenTiming> windowTimings = timings;
        const double windowStart = static_cast<double>(window.startSample) / kSampleRate;
        for (auto& timing : windowTimings) {
            timing.startTime -= windowStart;
            timing.endTime -= windowStart;
        }
        try {
            output = session->rescore(rawText, windowTimings, window.samples, stop);
        } catch (...) {
            rescoreFailure = std::current_exception(); // only a cancellation leaves the session
        }
        lock.lock();
        if (rescoreFailure)
            return true; // stopped while rescoring: the window is not published
        if (generation != generation_)
            return false;
        detectedTerms.emplace();
        if (output) {
            text = output->text;
            for (const auto& replacement : output->replacements) {
                if (!replacement.shouldReplace)
                    continue;
                applied.push_back(replacement);
                if (replacement.replacementWord) {
                    if (!appliedTerms)
                        appliedTerms.emplace();
                    appliedTerms->push_back(*replacement.replacementWord);
                }
            }
            detectedTerms = output->detectedTerms;
        }
    }
    updateTranscriptionState(text, confidence, shouldConfirm, received);
    lastWindowRenderedLastWord_ = renderedLastWord(rawText, text, applied);

    if (const std::shared_ptr<SlidingWindowUpdateStream> updates = updates_.lock()) {
        updates->push(SlidingWindowTranscriptionUpdate{text, shouldConfirm, confidence, platform::Date::now(),
                                                       decoded.tokens, std::move(timings),
                                                       std::move(detectedTerms), std::move(appliedTerms)});
    }
    return true;
}

void SlidingWindowAsrManager::retract(std::int64_t dropped) {
    const auto accumulated = static_cast<std::int64_t>(accumulatedTokens_.size());
    if (dropped <= 0 || dropped >= accumulated)
        return;
    const std::vector<std::int64_t> droppedTokens(accumulatedTokens_.end() - dropped,
                                                  accumulatedTokens_.end());
    accumulatedTokens_.resize(static_cast<std::size_t>(accumulated - dropped));
    const auto timestamps = static_cast<std::int64_t>(accumulatedTokenTimestamps_.size());
    accumulatedTokenTimestamps_.resize(static_cast<std::size_t>(timestamps - std::min(timestamps, dropped)));
    const std::string droppedText = asrManager_->convertTokensToText(droppedTokens);
    if (droppedText.empty())
        return;
    std::vector<std::string> candidates{droppedText};
    if (lastWindowRenderedLastWord_)
        candidates.push_back(*lastWindowRenderedLastWord_);
    for (const std::string& candidate : candidates) {
        if (removeTrailing(volatileTranscript_, candidate) || removeTrailing(confirmedTranscript_, candidate))
            return;
    }
}

void SlidingWindowAsrManager::updateTranscriptionState(const std::string& text, float confidence,
                                                       bool shouldConfirm, double receivedSeconds) {
    if (shouldConfirm) {
        if (!volatileTranscript_.empty())
            confirmedTranscript_ = appendingVolatile(confirmedTranscript_, volatileTranscript_);
        volatileTranscript_ = text;
        logger_.debug("CONFIRMED (" + number_text::shortest(confidence) + ", " +
                      number_text::fixed(receivedSeconds, 1) +
                      "s context): promoted to confirmed; new volatile '" + text + "'");
        return;
    }
    volatileTranscript_ = appendingVolatile(volatileTranscript_, text);
    const std::string reason = receivedSeconds >= config_.minContextForConfirmation
                                   ? "low confidence"
                                   : "insufficient context (" + number_text::fixed(receivedSeconds, 1) + "s)";
    logger_.debug("VOLATILE (" + number_text::shortest(confidence) + "): " + reason +
                  " - updated volatile '" + text + "'");
}

void SlidingWindowAsrManager::attemptErrorRecovery(const SlidingWindowAsrError& error) {
    logger_.warning("Attempting error recovery for: " + error.debugDescription());
    using Kind = SlidingWindowAsrError::Kind;
    switch (error.kind()) {
    case Kind::streamAlreadyExists:
        logger_.error("Stream already exists - cannot recover automatically");
        break;
    case Kind::audioBufferProcessingFailed:
        logger_.info("Recovering from audio buffer error");
        break;
    case Kind::audioConversionFailed:
        logger_.info("Recovering from audio conversion error");
        break;
    case Kind::modelProcessingFailed:
        logger_.info("Recovering from model processing error - resetting decoder state");
        resetDecoderForRecovery();
        break;
    case Kind::invalidConfiguration:
        logger_.error("Configuration error cannot be recovered automatically");
        break;
    case Kind::modelsNotLoaded:
        logger_.error("Models not loaded - cannot recover automatically");
        break;
    case Kind::bufferOverflow:
        logger_.info("Buffer overflow handled automatically");
        break;
    }
}

void SlidingWindowAsrManager::resetDecoderForRecovery() {
    if (!asrManager_)
        return;
    decoderState_.emplace(TdtDecoderState::make(asrManager_->decoderLayerCount()));
    logger_.info("Successfully reset decoder state during error recovery");
}

} // namespace corvenna
