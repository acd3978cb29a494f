#pragma once

#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/asr_models.h"
#include "engine/asr/batch/tdt_decoder_state.h"
#include "engine/asr/streaming/sliding_window_asr_config.h"
#include "engine/asr/streaming/sliding_window_asr_error.h"
#include "engine/asr/streaming/sliding_window_transcription_update.h"
#include "engine/asr/vocabulary/vocabulary_boosting_session.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/audio_source.h"
#include "engine/foundation/blocking_channel.h"
#include "engine/models/download_types.h"
#include "platform/date.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace corvenna {

using SlidingWindowUpdateStream = BlockingChannel<SlidingWindowTranscriptionUpdate>;

// Live recognition through the batch TDT recogniser: buffers of any format are queued, converted to 16 kHz
// mono and cut into overlapping windows (left context, centre, right context); each window's new tokens are
// merged into a transcript of confirmed and volatile text, and one update per window is published.
//
// One manager serves one stream: load models, startStreaming, feed streamAudio, then finish (or cancel).
// Thread-safe. A decoding thread takes the queued buffers and decodes windows without holding the state's
// lock, so reading the transcripts, reset and cancel never wait for a model pass; a window whose decoding
// overlapped a reset is dropped.
class SlidingWindowAsrManager {
public:
    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaults());
    ~SlidingWindowAsrManager(); // cancels and joins the decoding thread
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    // Downloads the v3 int8 batch set into `to` (the default cache when none) and loads it.
    void loadModels(const std::optional<std::filesystem::path>& to = std::nullopt,
                    const DownloadProgressHandler& progressHandler = nullptr);
    // Installs a new batch recogniser at once, then gives it the models.
    void loadModels(AsrModels models);

    // Builds a boosting session that rescores every window with the custom vocabulary. A failure is thrown
    // and the previous session stays.
    void configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                     std::optional<VocabularyRescorerConfig> config = std::nullopt);
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting() const;
    void setVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session);

    // Validates the configuration, then starts the decoding thread. Throws SlidingWindowAsrError
    // invalidConfiguration, ASRError notInitialized without a batch recogniser, and streamAlreadyExists when
    // this manager has streamed before (its input is consumed once).
    void startStreaming(AudioSource source);
    // Queues a copy of the buffer; a buffer queued after finish or cancel is dropped.
    void streamAudio(const PcmBufferView& buffer);
    // A new update stream; the previous one is closed and receives nothing more. Updates go nowhere once the
    // caller drops the stream.
    std::shared_ptr<SlidingWindowUpdateStream> transcriptionUpdates();

    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    const SlidingWindowAsrConfig& config() const { return config_; }
    std::int64_t processedChunks() const;
    std::int64_t failedWindowCount() const;
    std::optional<SlidingWindowAsrError> lastWindowError() const;

    // Ends the input, waits until the queued audio and its remaining windows are decoded, and returns the
    // transcript: the whole token sequence decoded at once, or with vocabulary boosting the confirmed and
    // volatile texts (which carry the replacements). Throws the last window error when every window failed.
    std::string finish();
    // Starts a new transcript on the same input: audio arriving afterwards counts from sample 0.
    void reset();
    // Stops the decoding thread (joined), then ends the input and the update stream. The audio that has not
    // filled a window is never decoded, and nothing is decoded, counted or published once it returns; the
    // windows decoded before it stay, and a window in decoding when it came may still be applied.
    void cancel();
    // Cancels and releases the batch recogniser.
    void cleanup();

    // Each timestamp plus the window's first encoder frame (1280 samples each).
    static std::vector<std::int64_t> applyGlobalFrameOffset(std::span<const std::int64_t> timestamps,
                                                            std::int64_t windowStartSample);
    // The two texts, each only when not empty, joined by one space.
    static std::string appendingVolatile(const std::string& existing, const std::string& added);
    // The replacement of the raw text's last word when an applied replacement replaced it (compared
    // lower-cased without edge punctuation), else the last word of the rendered text; none when the raw text
    // has no word.
    static std::optional<std::string> renderedLastWord(const std::string& rawText,
                                                       const std::string& renderedText,
                                                       const std::vector<RescoringResult>& replacements = {});

private:
    struct Window {
        std::vector<float> samples;
        std::int64_t startSample = 0;
        bool isLast = false;
    };

    void recognitionLoop(std::stop_token stop);
    // Appends and decodes every window whose right context has arrived.
    void schedule(std::unique_lock<std::mutex>& lock, std::vector<float> samples, std::stop_token stop);
    // Decodes what is left when the input has ended.
    void flush(std::unique_lock<std::mutex>& lock, std::stop_token stop);
    // Decodes one window with the lock released; false when a reset happened meanwhile (the window dropped).
    bool processWindow(std::unique_lock<std::mutex>& lock, const Window& window, std::stop_token stop);
    void updateTranscriptionState(const std::string& text, float confidence, bool shouldConfirm,
                                  double receivedSeconds);
    void retract(std::int64_t dropped);
    void trim(std::int64_t chunk, std::int64_t left);
    void attemptErrorRecovery(const SlidingWindowAsrError& error);
    void resetDecoderForRecovery();
    double receivedSeconds() const;

    const AppLogger logger_{"SlidingWindowASR"};
    const AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    BlockingChannel<PcmBuffer> input_;

    mutable std::mutex mutex_;
    std::weak_ptr<SlidingWindowUpdateStream> updates_;
    std::shared_ptr<AsrManager> asrManager_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    std::jthread recognizerThread_;
    bool started_ = false;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    std::uint64_t generation_ = 0; // advanced by reset
    std::int64_t segmentIndex_ = 0;
    std::int64_t lastProcessedFrame_ = 0;
    std::vector<std::int64_t> accumulatedTokens_;
    std::vector<std::int64_t> accumulatedTokenTimestamps_; // global encoder frames, -1 where unknown
    std::optional<std::string> lastWindowRenderedLastWord_;
    std::vector<float> sampleBuffer_;
    std::int64_t bufferStartIndex_ = 0;
    std::int64_t nextWindowCenterStart_ = 0;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    std::optional<platform::Date> startTime_;
    std::int64_t processedChunks_ = 0;
    std::int64_t failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
};

} // namespace corvenna
