#pragma once

#include "engine/asr/batch/asr_config.h"
#include "engine/asr/batch/asr_models.h"
#include "engine/asr/batch/inference_length_policy.h"
#include "engine/asr/batch/language.h"
#include "engine/asr/batch/tdt_decoder_state.h"
#include "engine/asr/batch/tdt_hypothesis.h"
#include "engine/asr/batch/token_vocabulary.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_result.h"
#include "engine/foundation/audio_converter.h"
#include "engine/models/progress_emitter.h"
#include "platform/neural/feature_provider.h"
#include "platform/neural/model.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace corvenna {

// What one model pass of the batch recogniser is told besides the samples.
struct AsrInferenceRequest {
    std::optional<std::int64_t> originalLength =
        std::nullopt; // real samples at the start of the buffer; none: all
    std::optional<std::int64_t> actualAudioFrames =
        std::nullopt; // frames the decoder may consume; none: from the length
    std::int64_t contextFrameAdjustment = 0;
    bool isLastChunk = false;
    std::int64_t globalFrameOffset = 0;
    std::optional<Language> language = std::nullopt;
    std::optional<std::int64_t> emitTokensAfterGlobalFrame = std::nullopt;
    std::optional<std::int64_t> initialTimeIndexOverride = std::nullopt;
};

// The Parakeet TDT batch recogniser: holds one loaded model set, its vocabulary and its settings, and turns
// 16 kHz audio (sample arrays, buffers, files) into an ASRResult. Audio longer than one model window (15 s)
// is cut into chunks and decoded on a pool of workers that share the models (ChunkProcessor).
//
// Thread-safe: model passes of one manager run one at a time; every other member reads a consistent snapshot.
// Transcriptions on one manager may run concurrently, each with its own decoder state. Long operations take a
// std::stop_token and end with platform::CancellationError when it is requested.
class AsrManager {
public:
    using InferenceRequest = AsrInferenceRequest;
    using InferenceLengthPolicy = corvenna::InferenceLengthPolicy;
    struct InferenceResult {
        TdtHypothesis hypothesis;
        std::int64_t encoderSequenceLength = 0;
    };
    // One window of a sliding-window stream (transcribeChunk). Timestamps are window frames.
    struct ChunkTranscription {
        std::vector<std::int64_t> tokens;
        std::vector<std::int64_t> timestamps;
        std::vector<float> confidences;
        std::int64_t encoderSequenceLength = 0;
        std::int64_t droppedPreviousTokens = 0; // tokens the caller removes from the end of its output first
    };

    explicit AsrManager(ASRConfig config = ASRConfig::defaults(),
                        std::optional<AsrModels> models = std::nullopt);
    ~AsrManager();
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    // A worker over the same settings and loaded models (none when this manager has no model set).
    std::unique_ptr<AsrManager> makeWorker() const;

    const ASRConfig& config() const { return config_; }
    const AppLogger& logger() const { return logger_; }

    // Installs the set, replacing what was installed before; the vocabulary and its punctuation ids follow
    // it.
    void loadModels(AsrModels models);
    // Empties the shared buffer pool in the background; nothing else changes.
    void reset();
    // Releases the models (the vocabulary stays) and empties the shared buffer pool in the background.
    void cleanup();

    bool isAvailable() const;
    // The installed version's prediction-network layers; 2 without a model set.
    std::int64_t decoderLayerCount() const;
    // The settings' override, else true unless the installed version is of the v3 family.
    bool melChunkContext() const;
    // The options every prediction of this manager is given: always the same object.
    const platform::neural::PredictionOptions& predictionOptions() const { return predictionOptions_; }
    std::shared_ptr<const AsrModels> asrModels() const;
    std::optional<AsrModelVersion> modelVersion() const;
    std::shared_ptr<const TokenVocabulary> vocabulary() const;
    std::shared_ptr<const std::set<std::int64_t>> punctuationTokenIds() const;

    // The pieces of the ids joined (ids without a piece and empty pieces skipped), "▁" made a space, trimmed
    // of tabs and space separators.
    std::string convertTokensToText(std::span<const std::int64_t> ids) const;
    // "audio_signal" [1, n] Float32 from the shared buffer pool (the caller hands it back) and "audio_length"
    // [1] Int32 holding the actual length, or n.
    platform::neural::DictionaryFeatureProvider
    preparePreprocessorInput(std::span<const float> samples, std::optional<std::int64_t> actualLength);

    // One model window (at most 240000 samples, zero-padded by the caller): the preprocessor, the encoder and
    // the TDT decoder, continuing from the decoder state (updated in place). For the v3 family an empty
    // decode of clear speech is decoded again under the other length policies.
    InferenceResult executeMLInferenceWithTimings(std::span<const float> samples,
                                                  TdtDecoderState& decoderState,
                                                  const InferenceRequest& request = {},
                                                  std::stop_token stop = {});

    static const std::array<InferenceLengthPolicy, 5>& emptyDecodeRecoveryPolicies();
    static bool shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength);
    static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
    // The samples padded with zeros to whole frames while that stays below 188 frames, and the padded length.
    static std::pair<std::vector<float>, std::int64_t> frameAlignedAudio(std::span<const float> samples,
                                                                         bool allowAlignment);
    // The features with "mel_length" set to the full time extent of "mel" (when both exist and "mel" has
    // three axes).
    static platform::neural::DictionaryFeatureProvider
    declaringFullMelLength(const platform::neural::FeatureProvider& features);

    // Token timings in seconds (frames are 0.08 s, moved earlier by TDT_EMISSION_DELAY_FRAMES, default 1),
    // sorted by frame. An empty duration list means none are known.
    std::vector<TokenTiming> createTokenTimings(std::span<const std::int64_t> tokenIds,
                                                std::span<const std::int64_t> timestamps,
                                                std::span<const float> confidences,
                                                std::span<const std::int64_t> tokenDurations) const;
    // 0.1 for an empty text, 0.5 when the confidences do not match the count, else their mean within 0.1...1.
    float calculateConfidence(std::int64_t tokenCount, bool isEmpty,
                              std::span<const float> tokenConfidences) const;

    // A buffer in memory: one model call up to 240000 samples (continuing from the decoder state), the
    // chunker beyond (which leaves the state alone). Throws ASRError notInitialized without models and
    // invalidAudioData for less than 0.3 s.
    ASRResult transcribeWithState(std::span<const float> samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // Samples, mono 16 kHz; long ones publish progress on transcriptionProgressStream().
    ASRResult transcribe(std::span<const float> samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // A buffer in any format the converter takes.
    ASRResult transcribe(const PcmBufferView& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // A file: decoded into memory, or, estimated longer than streamingThreshold samples, streamed through a
    // memory-mapped temporary sample file (transcribeDiskBacked).
    ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // The long-file path; the decoder state is neither read nor changed. The temporary file is removed on
    // every way out.
    ASRResult transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                   std::optional<Language> language = std::nullopt,
                                   std::stop_token stop = {});
    // The progress of the current long transcription (0 ... 1, then an end or the error); opens a session
    // when none is open.
    std::shared_ptr<ProgressStream> transcriptionProgressStream();
    // Publishes a fraction on the open session (limited to 0...1); nothing without one.
    void reportProgress(double fraction);

    // One window of a stream cut into overlapping windows; see ChunkTranscription.
    ChunkTranscription
    transcribeChunk(std::span<const float> samples, TdtDecoderState& decoderState,
                    std::span<const std::int64_t> previousTokens,
                    const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps,
                    std::int64_t globalFrameOffset, bool isLastChunk,
                    std::optional<Language> language = std::nullopt, std::stop_token stop = {});

    // Word pieces: "▁" or a leading space marks a word start.
    static std::optional<std::size_t> trailingWordStartIndex(std::span<const std::string> pieces);
    static bool isPunctuationPiece(std::string_view piece);
    static bool startsWordPiece(std::span<const std::string> pieces, std::size_t index);
    static std::size_t wordExtent(std::span<const std::string> pieces, std::size_t start);
    struct Word {
        std::string core;
        std::int64_t frame = 0;
        friend bool operator==(const Word&, const Word&) = default;
    };
    static std::vector<Word> words(std::span<const std::string> pieces,
                                   std::span<const std::int64_t> timestamps, std::size_t upTo);
    static std::vector<std::string> firstWordPieces(std::span<const std::string> pieces);
    static std::string wordCore(std::span<const std::string> pieces);
    struct SeamReconciliation {
        std::size_t droppedPrevious = 0;
        std::size_t droppedCurrent = 0;
        friend bool operator==(const SeamReconciliation&, const SeamReconciliation&) = default;
    };
    static SeamReconciliation reconcileFinalWindowSeam(
        std::span<const std::int64_t> previousTokens, std::span<const std::int64_t> previousTimestamps,
        std::size_t trailingWordStart, std::span<const std::int64_t> currentTokens,
        std::span<const std::int64_t> currentTimestamps, std::span<const std::string> currentPieces,
        std::span<const std::string> previousPieces, std::span<const std::string> suppressedPieces,
        std::span<const std::int64_t> suppressedTimestamps, std::int64_t jitterFrames,
        std::int64_t frameTolerance);

private:
    struct Installed {
        std::shared_ptr<const AsrModels> models;
        std::shared_ptr<const TokenVocabulary> vocabulary;
        std::shared_ptr<const std::set<std::int64_t>> punctuation;
    };
    struct Deduplication {
        std::vector<std::int64_t> deduped;
        std::size_t removedCount = 0;
    };

    AsrManager(ASRConfig config, Installed installed);
    Installed installed() const;
    void install(std::shared_ptr<const AsrModels> models);
    void startChore(std::function<void()> chore);

    InferenceResult runInference(std::span<const float> samples, const InferenceRequest& request,
                                 InferenceLengthPolicy policy, TdtDecoderState& decoderState,
                                 std::stop_token stop);
    ASRResult transcribeLong(std::span<const float> samples, std::optional<Language> language,
                             std::stop_token stop);
    std::vector<std::string> piecesOf(std::span<const std::int64_t> ids,
                                      const TokenVocabulary& vocabulary) const;
    Deduplication removeDuplicateTokenSequence(
        std::span<const std::int64_t> previous, std::span<const std::int64_t> current, std::size_t maxOverlap,
        const std::optional<std::vector<std::int64_t>>& previousTimestamps,
        const std::optional<std::vector<std::int64_t>>& currentTimestamps, std::int64_t frameTolerance,
        const std::set<std::int64_t>& punctuationTokens) const;

    AppLogger logger_{"ASR"};
    ASRConfig config_;
    AudioConverter audioConverter_;
    ProgressEmitter progressEmitter_;
    platform::neural::PredictionOptions predictionOptions_;

    mutable std::mutex stateMutex_; // guards installed_
    Installed installed_;
    std::mutex passMutex_; // one model pass at a time
    std::mutex choresMutex_;
    std::vector<std::future<void>> chores_;
};

} // namespace corvenna
