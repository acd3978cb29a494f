#pragma once

#include "engine/asr/batch/word_timing.h"
#include "engine/asr/streaming/streaming_asr_manager.h"
#include "engine/asr/streaming/unified_config.h"
#include "engine/asr/streaming/unified_mel_extractor.h"
#include "engine/asr/streaming/unified_rnnt_decoder.h"
#include "engine/asr/streaming/unified_streaming_windower.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_result.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/tokenizer.h"
#include "engine/models/download_types.h"
#include "engine/models/unified_encoder_precision.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvenna {

// Live English recognition with the unified model: windows of 70 frames of past context, one chunk and its
// look-ahead, the encoder run once on each whole window and only the frames not decoded before handed to a
// greedy decoder whose state runs on from window to window.
class StreamingUnifiedAsrManager : public StreamingAsrManager {
public:
    // Without a configuration: CPU and accelerator, low-precision accumulation allowed.
    explicit StreamingUnifiedAsrManager(
        std::optional<platform::neural::ModelConfiguration> configuration = {}, UnifiedConfig config = {},
        UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);

    // "Parakeet Unified 0.6B (<latency>ms)".
    std::string displayName() const override;
    void loadModels() override;
    // Downloads what the cache lacks and loads; a failed load purges the cached folder and downloads it once
    // more.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::neural::ModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler);
    // Loads the encoder of the configuration's context, the prediction network, the joint decision and
    // "vocab.json" from the folder.
    void loadModels(const std::filesystem::path& folder);

    // Works before loading too: the audio waits.
    void appendAudio(const PcmBufferView& buffer) override;
    // Runs every window the kept audio completes. Throws ASRError.notInitialized before loading.
    void processBufferedAudio(std::stop_token stop = {}) override;
    // Runs the rest, the final window included, and returns the transcript. A second call adds nothing.
    std::string finish(std::stop_token stop = {}) override;
    void reset() override;
    void cleanup() override;

    void setPartialTranscriptCallback(TranscriptCallback callback) override;
    std::string getPartialTranscript() const override;
    // The timings of the tokens decoded since the last call.
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();

    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::neural::ModelConfiguration mlConfiguration() const;

private:
    void processWindows(std::unique_lock<std::mutex>& lock, bool isFinal, std::stop_token stop);
    // True when the window emitted a token.
    bool processWindow(const UnifiedStreamingWindower::WindowPlan& plan, std::stop_token stop);
    void trimSamples();
    std::string currentTranscript() const;
    void resetLocked();

    const AppLogger logger_{"UnifiedStreaming"};
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    AudioConverter audioConverter_;

    mutable std::mutex mutex_;
    platform::neural::ModelConfiguration mlConfiguration_;
    std::shared_ptr<platform::neural::Model> encoder_;
    std::shared_ptr<platform::neural::Model> decoder_;
    std::shared_ptr<platform::neural::Model> jointDecision_;
    std::optional<UnifiedMelExtractor> melExtractor_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    TranscriptCallback partialCallback_;
};

} // namespace corvenna
