#pragma once

#include "engine/asr/multilingual/blank_span_tracker.h"
#include "engine/asr/multilingual/multilingual_greedy_decoder.h"
#include "engine/asr/multilingual/nemotron_vocabulary_bias.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_result.h"
#include "engine/foundation/nemotron_mel_extractor.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace corvenna {

// What the chunk loop reads of the multilingual model set's streaming configuration.
struct MultilingualChunkLoopConfig {
    std::int64_t chunkMelFrames = 112; // a chunk is chunkMelFrames × 160 samples
    std::int64_t melFeatures = 128;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int32_t blankIdx = 1024;
    platform::neural::Shape cacheChannelShape;
    platform::neural::Shape cacheTimeShape;
    std::int64_t decoderLayers = 2;
    std::int64_t decoderHidden = 640;
    std::set<std::int64_t> langTagTokenIds; // tokens that name a language: decoded, never timed

    // Throws ASRError processingFailed naming the field: sizes above 0, totalMelFrames at least
    // preEncodeCache, cache shapes with positive dimensions, blankIdx not negative.
    void validate() const;
};

// The loop's switches, read once from the environment (or set by tests).
struct MultilingualChunkLoopSettings {
    float vadRmsThreshold = 0;          // CORVENNA_VAD_RMS_THRESHOLD; 0: gate off
    std::int64_t vadHangoverChunks = 2; // CORVENNA_VAD_HANGOVER_CHUNKS
    bool speculative = true;            // off when CORVENNA_ENABLE_SMART_SPECULATIVE is "0", "false" or "no"
    bool nextChunkEncode = true;        // off when CORVENNA_DISABLE_TRIPLE_STAGE is present
    float rescueRmsThreshold = 0.0025f; // CORVENNA_RESCUE_RMS_THRESHOLD; 0 or below: no rescue
    bool blankRescueEnabled = true;     // CORVENNA_DISABLE_BLANK_RESCUE
    bool freshTokenArrays = false;      // CORVENNA_DISABLE_TOKEN_PREALLOC present

    static bool parseSpeculative(std::optional<std::string_view> value);
    static MultilingualChunkLoopSettings fromEnvironment();
};

// The multilingual streaming recogniser's chunk loop: the loudness gate, the mel cache, the cache-aware
// encoder step (with explicit caches, or with the caches kept in the encoder's own state when the encoder
// declares states), the encode of the next chunk on a background thread while this one is decoded (joined
// on every path; never with a stateful encoder), and greedy or speculative decoding. One call at a time (a
// mutex); the partial callback is called unlocked.
class MultilingualChunkLoop {
public:
    struct Models {
        std::shared_ptr<platform::neural::Model> encoder;
        MultilingualDecoderModels decoders;
    };
    // The text of a list of token ids.
    using TextDecoder = std::function<std::string(std::span<const std::int64_t>)>;
    // The language a language-tag token names, if any.
    using LanguageOfTag = std::function<std::optional<std::string>(std::int64_t)>;
    // The vocabulary's piece of a token, the text of its timing (without it: the token's decoded text).
    using PieceOf = std::function<std::string(std::int64_t)>;

    MultilingualChunkLoop(
        MultilingualChunkLoopConfig config, Models models, TextDecoder decodeText,
        MultilingualChunkLoopSettings settings = MultilingualChunkLoopSettings::fromEnvironment(),
        LanguageOfTag languageOfTag = {}, PieceOf pieceOf = {});

    // The prompt fed to the encoder as "prompt_id" from the next chunk encoded on.
    void setPromptId(std::int32_t promptId);
    std::int32_t promptId() const;
    // The prediction network's state and last token, as the next chunk starts from them.
    MultilingualDecoderState decoderState() const;
    void setDecoderState(MultilingualDecoderState state);
    bool statefulEncoder() const;
    // The explicit encoder caches the next chunk is encoded with.
    struct Caches {
        platform::neural::MultiArrayPtr cacheChannel;
        platform::neural::MultiArrayPtr cacheTime;
        platform::neural::MultiArrayPtr cacheLen;
    };
    Caches streamCaches() const;
    // The output arrays of the per-step models, made once for this stream.
    const MultilingualStepPredictionOptions& stepPredictionOptions() const { return stepOptions_; }
    // Replaces the per-step models (a logits model loaded later for the vocabulary bias); the encoder stays.
    void setDecoderModels(MultilingualDecoderModels decoders);

    // The custom-vocabulary bias of every decoding step (null: none); it hears every emitted token.
    void setVocabularyBias(std::shared_ptr<NemotronVocabularyBias> bias);
    void resetBiasMatch();

    // The language of the first language-tag token emitted since the last reset, or the one noted first.
    std::optional<std::string> firstDetectedLanguage() const;
    // Notes a language when none is known yet.
    void noteDetectedLanguage(const std::optional<std::string>& language);

    void setPartialCallback(std::function<void(const std::string&)> callback);

    // One chunk of 16-kHz mono samples; `next`, when given, is exactly what the next call receives. Throws
    // ASRError processingFailed ("Encoder failed to produce output", the decoder's failures), the runtime's
    // errors, and platform::CancellationError when stop is requested between decoder steps. A failed chunk
    // leaves the decoder state and the frame base as before it and nothing encoded ahead (the encode of the
    // next chunk is joined first); tokens it emitted stay.
    void processChunk(std::span<const float> samples,
                      std::optional<std::span<const float>> next = std::nullopt, std::stop_token stop = {});
    // A chunk of the stream with the blank-span rescue: the chunk as processChunk does it, then its 80-ms
    // windows go to the span tracker; a span that carried speech while no token with a letter, mark or number
    // started in it is decoded again from a fresh state and its tokens are inserted at their time.
    void feedChunk(std::span<const float> samples, std::optional<std::span<const float>> next = std::nullopt,
                   std::stop_token stop = {});
    // At the end of the stream, after the last chunk: a span still open is closed and, if it qualifies,
    // decoded again.
    void finishSpans(std::stop_token stop = {});

    // Zero caches (a fresh encoder state), no mel cache, blank decoder state, no prefetch, empty transcript,
    // no detected language, the bias's match cleared; the stream's counters (processed chunks, frame base,
    // rescue counts) at 0, while the counters of the instance's life (chunks, skips, encoder calls,
    // speculative windows, times) run on.
    void resetStates();

    struct Transcript {
        std::vector<std::int64_t> tokenIds;
        std::vector<TokenTiming> timings;
    };
    // The tokens and timings so far, which the loop then forgets (the end of an utterance).
    Transcript takeTranscript();

    struct Counters {
        std::int64_t chunkCount = 0;
        std::int64_t processedChunks = 0;
        std::int64_t vadSkipCount = 0;
        std::int64_t absoluteFrameBase = 0;
        std::int64_t encoderCalls = 0; // in line and ahead
        std::int64_t prefetchedChunks = 0;
        MultilingualGreedyDecoder::SpeculativeCounts speculative;
        std::int64_t detectedBlankSpanCount = 0;
        std::int64_t blankRescueCount = 0;
        // Monotonic nanoseconds in mel preparation, the in-line encoder step and decoding.
        std::uint64_t prepNanos = 0;
        std::uint64_t encNanos = 0;
        std::uint64_t decNanos = 0;
    };
    Counters counters() const;
    std::vector<std::int64_t> accumulatedTokenIds() const;
    std::vector<TokenTiming> accumulatedTokenTimings() const;

private:
    struct Encoded {
        platform::neural::MultiArrayPtr encoded;
        platform::neural::MultiArrayPtr encoderProj;
        platform::neural::MultiArrayPtr cacheChannel;
        platform::neural::MultiArrayPtr cacheTime;
        platform::neural::MultiArrayPtr cacheLen;
        platform::neural::MultiArrayPtr melCache;
    };
    struct Captured {
        platform::neural::MultiArrayPtr cacheChannel;
        platform::neural::MultiArrayPtr cacheTime;
        platform::neural::MultiArrayPtr cacheLen;
        platform::neural::MultiArrayPtr melCache;
    };
    struct ChunkOutcome {
        std::optional<std::string> partialText;
        std::exception_ptr nextEncodeError;
    };
    // The chunk under the lock; the caller calls the partial callback unlocked, then rethrows.
    ChunkOutcome runChunk(std::span<const float> samples, std::optional<std::span<const float>> next,
                          std::stop_token stop);
    // Returns the text for the partial callback when a rescue merged tokens.
    std::optional<std::string> rescueIfBlank(const BlankSpanTracker::Span& span, std::stop_token stop);
    std::optional<std::string> rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame,
                                            std::int64_t spanEndFrame, std::stop_token stop);
    void resetModelStates();
    bool rescueOn() const;
    bool quiet(std::span<const float> samples) const;
    Encoded encodeInLine(std::span<const float> samples);
    std::optional<Encoded> encodeNext(std::span<const float> next, const Captured& captured) const;
    platform::neural::FeatureMap encoderInputs(const platform::neural::MultiArrayPtr& mel,
                                               const Captured& captured, bool explicitCaches) const;
    void recordEmission(std::int64_t token, std::int64_t frameInChunk);

    MultilingualChunkLoopConfig config_;
    Models models_;
    TextDecoder decodeText_;
    MultilingualChunkLoopSettings settings_;
    NemotronMelExtractor melExtractor_;
    NemotronMelExtractor prefetchMelExtractor_;
    LanguageOfTag languageOfTag_;
    PieceOf pieceOf_;
    bool statefulEncoder_ = false;
    platform::neural::PredictionOptions encoderOptions_; // output arrays of the in-line encoder calls
    MultilingualStepPredictionOptions stepOptions_;      // output arrays of the per-step models

    mutable std::mutex mutex_;
    std::int32_t currentPromptId_ = 0;
    std::shared_ptr<platform::neural::State> encoderState_;
    std::shared_ptr<NemotronVocabularyBias> bias_;
    std::optional<std::string> firstDetectedLanguage_;
    std::function<void(const std::string&)> partialCallback_;
    Captured caches_;
    std::optional<Encoded> prefetched_;
    MultilingualDecoderState decoderState_;
    std::int64_t vadConsecutiveLowChunks_ = 0;
    Counters counters_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    BlankSpanTracker spans_{0.0f};
    std::int64_t rescueFrameCursor_ = 0;
    bool inBlankRescue_ = false;
    const AppLogger logger_{"StreamingNemotronMultilingual"};
};

} // namespace corvenna
