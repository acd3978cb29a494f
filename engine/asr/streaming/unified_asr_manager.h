#pragma once

#include "engine/asr/batch/chunk_processor.h"
#include "engine/asr/batch/token_vocabulary.h"
#include "engine/asr/streaming/streaming_asr_manager.h"
#include "engine/asr/streaming/unified_config.h"
#include "engine/asr/streaming/unified_mel_extractor.h"
#include "engine/asr/streaming/unified_rnnt_decoder.h"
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
#include <span>
#include <string>
#include <vector>

namespace corvenna {

// Window arithmetic of the offline unified recogniser: windows of 15 s cut down to whole encoder frames,
// overlapping by 2 s (at most half a window), also in whole frames.
struct UnifiedBatchLayout {
    UnifiedConfig config;

    // Throws std::invalid_argument unless 0 < frameSamples ≤ 15 × sampleRate.
    explicit UnifiedBatchLayout(UnifiedConfig config);
    std::int64_t windowSamples() const;  // W
    std::int64_t overlapSamples() const; // O
    std::int64_t strideSamples() const;  // S = W - O
    // The first window at 0, then every S samples while the audio goes on past the previous window's end.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

// Offline English recognition with the unified model's full-context encoder: 15-s windows overlapping by
// 2 s, each encoded once and decoded greedily from a fresh decoder state, merged at the seams. As a live
// recogniser it only collects audio and transcribes all of it on finish().
class UnifiedAsrManager : public StreamingAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    // Without a configuration: CPU and accelerator, low-precision accumulation allowed.
    explicit UnifiedAsrManager(std::optional<platform::neural::ModelConfiguration> configuration = {},
                               UnifiedConfig config = {},
                               UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);

    // "Parakeet Unified 0.6B (offline 15s batch)".
    std::string displayName() const override;
    void loadModels() override;
    // Downloads what the cache lacks and loads; a failed load purges the cached folder and downloads it once
    // more.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::neural::ModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler);
    void loadModels(const std::filesystem::path& folder);

    // 16 kHz mono samples. Throw ASRError.notInitialized before loading.
    std::string transcribe(std::span<const float> samples, std::stop_token stop = {});
    std::string transcribe(const PcmBufferView& buffer, std::stop_token stop = {});
    TranscriptionWithTimings transcribeWithTimings(std::span<const float> samples, std::stop_token stop = {});

    void appendAudio(const PcmBufferView& buffer) override;
    // Does nothing: decoding waits for finish().
    void processBufferedAudio(std::stop_token stop = {}) override;
    // Transcribes everything appended; on failure the audio stays for another try.
    std::string finish(std::stop_token stop = {}) override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(TranscriptCallback callback) override;
    // The text of the last successful finish().
    std::string getPartialTranscript() const override;

    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::neural::ModelConfiguration mlConfiguration() const;

    // Timings of the tokens in order (ids without a piece skipped): each starts at its frame and lasts one
    // frame, but ends no later than the next one starts (never before its own start); the last ends no later
    // than the clip.
    static std::vector<TokenTiming> tokenTimings(std::span<const TokenTuple> tokens, double secondsPerFrame,
                                                 const TokenVocabulary& vocabulary,
                                                 std::optional<double> clipDuration);

private:
    std::vector<TokenTuple> decodedTokens(std::span<const float> samples, const TokenVocabulary& vocabulary,
                                          std::stop_token stop);
    std::vector<TokenTuple> transcribeWindow(std::span<const float> samples, std::int64_t chunkStart,
                                             std::int64_t chunkEnd, std::stop_token stop);
    TokenVocabulary vocabulary() const;

    const AppLogger logger_{"UnifiedOffline"};
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedBatchLayout layout_;
    AudioConverter audioConverter_;

    mutable std::mutex mutex_;
    platform::neural::ModelConfiguration mlConfiguration_;
    std::shared_ptr<platform::neural::Model> encoder_;
    std::shared_ptr<platform::neural::Model> decoder_;
    std::shared_ptr<platform::neural::Model> jointDecision_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::optional<UnifiedMelExtractor> melExtractor_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    TranscriptCallback partialCallback_;
};

} // namespace corvenna
