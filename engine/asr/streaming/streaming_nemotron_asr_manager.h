#pragma once

#include "engine/asr/streaming/nemotron_chunk_size.h"
#include "engine/asr/streaming/nemotron_streaming_config.h"
#include "engine/asr/streaming/streaming_asr_manager.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_result.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/nemotron_mel_extractor.h"
#include "engine/foundation/tokenizer.h"
#include "engine/models/download_types.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvenna {

// Live English recognition with a Nemotron cache-aware streaming RNN-T: fixed chunks of 16 kHz audio through
// log-mel features, an int8 encoder carrying its caches, and greedy decoding with a prediction and a joint
// network (or one fused model).
class StreamingNemotronAsrManager : public StreamingAsrManager {
public:
    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };

    // Without a configuration: CPU and accelerator, low-precision accumulation allowed.
    explicit StreamingNemotronAsrManager(
        std::optional<platform::neural::ModelConfiguration> configuration = {},
        std::optional<NemotronChunkSize> requestedChunkSize = {});

    std::string displayName() const override;
    void loadModels() override;
    // Downloads what the cache lacks and loads; a failed load (an encoder probe included) purges the cached
    // folder and downloads it once more.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::neural::ModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler);
    void loadModels(const std::filesystem::path& folder);

    void appendAudio(const PcmBufferView& buffer) override;
    std::string process(const PcmBufferView& buffer, std::stop_token stop = {});
    void processBufferedAudio(std::stop_token stop = {}) override;
    // Decodes all the kept audio (the last chunk padded with zeros) and returns the utterance's text; the
    // stream's state runs on.
    std::string finish(std::stop_token stop = {}) override;
    FinishResult finishWithTokenTimings(std::stop_token stop = {});
    void reset() override;
    void cleanup() override;

    void setPartialTranscriptCallback(TranscriptCallback callback) override;
    void setPartialCallback(TranscriptCallback callback) {
        setPartialTranscriptCallback(std::move(callback));
    }
    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> getTokenTimings() const;

    NemotronStreamingConfig config() const;
    platform::neural::ModelConfiguration mlConfiguration() const;

private:
    std::optional<std::string> processChunk(std::span<const float> samples, std::stop_token stop);
    bool encoderProducesNonZeroOutput();
    void resetStates();
    void resetLocked();
    void requireLoaded() const;
    void processChunks(std::unique_lock<std::mutex>& lock, std::stop_token stop);
    void call(std::unique_lock<std::mutex>& lock, const std::optional<std::string>& text);
    platform::neural::MultiArrayPtr prependMelCache(const platform::neural::MultiArray& mel) const;
    platform::neural::MultiArrayPtr extractMelCache(const platform::neural::MultiArray& mel) const;
    std::string finishLocked(std::unique_lock<std::mutex>& lock, std::stop_token stop);

    const AppLogger logger_{"NemotronStreaming"};
    const std::optional<NemotronChunkSize> requestedChunkSize_;
    AudioConverter audioConverter_;

    mutable std::mutex mutex_;
    platform::neural::ModelConfiguration mlConfiguration_;
    NemotronStreamingConfig config_;
    std::optional<NemotronMelExtractor> melExtractor_;
    std::shared_ptr<platform::neural::Model> encoder_;
    std::shared_ptr<platform::neural::Model> decoder_;
    std::shared_ptr<platform::neural::Model> joint_;
    std::shared_ptr<platform::neural::Model> decoderJoint_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    platform::neural::MultiArrayPtr cacheChannel_;
    platform::neural::MultiArrayPtr cacheTime_;
    platform::neural::MultiArrayPtr cacheLen_;
    platform::neural::MultiArrayPtr melCache_;
    platform::neural::MultiArrayPtr hState_;
    platform::neural::MultiArrayPtr cState_;
    std::int32_t lastToken_ = 1024;
    TranscriptCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
};

} // namespace corvenna
