#pragma once

#include "engine/asr/streaming/rnnt_decoder.h"
#include "engine/asr/streaming/streaming_asr_manager.h"
#include "engine/asr/streaming/streaming_chunk_size.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/audio_mel_spectrogram.h"
#include "engine/foundation/tokenizer.h"
#include "engine/models/download_types.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// Whether the value of "BRISTAL_EOU_FUSED" asks for the fused decoder path: exactly "1".
bool eouFusedDecoderRequested(std::optional<std::string_view> value);

// Live recognition with the "Parakeet EOU 120M" model sets: overlapping windows of 16 kHz audio through a
// cache-aware streaming encoder and a greedy RNN-T decoder with an end-of-utterance token. An end of
// utterance is confirmed when the token was followed by enough token-free audio (the debounce), once per
// stream.
class StreamingEouAsrManager : public StreamingAsrManager {
public:
    // fusedDecoder: whether to use the fused decoder + joint model when the folder has one; by default the
    // environment's "BRISTAL_EOU_FUSED", read once here.
    StreamingEouAsrManager(platform::neural::ModelConfiguration configuration, StreamingChunkSize chunkSize,
                           int eouDebounceMs = 1280, bool debugFeatures = false,
                           std::optional<bool> fusedDecoder = std::nullopt);

    std::string displayName() const override;
    void loadModels() override;
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::neural::ModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler);
    void loadModels(const std::filesystem::path& folder);

    void appendAudio(const PcmBufferView& buffer) override;
    // Appends and processes every complete window; always returns "".
    std::string process(const PcmBufferView& buffer, std::stop_token stop = {});
    void processBufferedAudio(std::stop_token stop = {}) override;
    // Decodes all the kept audio (the last window padded with zeros) and returns the whole transcript.
    std::string finish(std::stop_token stop = {}) override;
    void reset() override;
    void cleanup() override;
    // Appends seconds × 16000 zero samples (a negative or non-finite duration appends nothing).
    void injectSilence(double seconds);

    void setPartialTranscriptCallback(TranscriptCallback callback) override;
    void setPartialCallback(TranscriptCallback callback) {
        setPartialTranscriptCallback(std::move(callback));
    }
    void setEouCallback(TranscriptCallback callback);
    std::string getPartialTranscript() const override;
    std::vector<std::int64_t> getTokenTimestampsMs() const;
    std::vector<std::string> getRawTokenStrings() const;
    std::vector<std::int64_t> getEouTimestampsMs() const;
    void saveDebugFeatures(const std::filesystem::path& file) const;

    bool eouDetected() const;
    int eouDebounceMs() const;
    void setEouDebounceMs(int milliseconds);
    platform::neural::ModelConfiguration configuration() const;
    StreamingChunkSize chunkSize() const { return chunkSize_; }
    bool debugFeatures() const { return debugFeatures_; }
    bool usesFusedDecoder() const;

private:
    struct Callbacks {
        std::optional<std::string> partial;
        std::optional<std::string> eou;
    };
    Callbacks processWindow(std::span<const float> window, std::stop_token stop);
    void resetCaches();
    void resetLocked();
    void call(std::unique_lock<std::mutex>& lock, const Callbacks& callbacks);
    // Processes complete windows one at a time, calling the callbacks unlocked between them.
    void processWindows(std::unique_lock<std::mutex>& lock, std::stop_token stop);

    const AppLogger logger_{"StreamingEOU"};
    const StreamingChunkSize chunkSize_;
    const bool debugFeatures_;
    const bool fusedRequested_;
    AudioConverter audioConverter_;

    mutable std::mutex mutex_;
    platform::neural::ModelConfiguration configuration_;
    std::shared_ptr<platform::neural::Model> streamingEncoder_;
    std::shared_ptr<platform::neural::Model> decoder_;
    std::shared_ptr<platform::neural::Model> joint_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::shared_ptr<AudioMelSpectrogram> melProcessor_;
    std::int64_t processedChunks_ = 0;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    TranscriptCallback eouCallback_;
    TranscriptCallback partialCallback_;
    int eouDebounceMs_;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    std::vector<float> debugFeatureBuffer_;
    platform::neural::MultiArrayPtr preCache_;
    platform::neural::MultiArrayPtr cacheLastChannel_;
    platform::neural::MultiArrayPtr cacheLastTime_;
    platform::neural::MultiArrayPtr cacheLastChannelLen_;
};

} // namespace corvenna
