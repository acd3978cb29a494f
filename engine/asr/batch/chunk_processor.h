#pragma once

#include "engine/asr/batch/asr_model_version.h"
#include "engine/asr/batch/language.h"
#include "engine/asr/batch/tdt_hypothesis.h"
#include "engine/asr/batch/token_vocabulary.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_result.h"
#include "engine/foundation/audio_sample_source.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace corvenna {

class AsrManager;

// One decoded token of a chunk: its frame counts from the start of the whole audio (0.08 s per frame).
struct TokenTuple {
    std::int64_t token = 0;
    std::int64_t timestamp = 0;
    float confidence = 0;
    std::int64_t duration = 0; // frames

    friend bool operator==(const TokenTuple&, const TokenTuple&) = default;
};

// What the probe of dual-decode arbitration counted over its probe chunks under the three layouts (A silence-
// aligned, B silence-aligned with warm-up prefixes, C regular), and the layout it chooses.
struct DualDecodeProbe {
    std::int64_t countA = 0;
    std::int64_t countB = 0;
    std::int64_t countC = 0;
    float confidenceSumA = 0;
    float confidenceSumB = 0;
    float confidenceSumC = 0;
    std::int64_t agreeing = 0; // tokens of A that C has too, within the agreement tolerance

    // Mean confidences (minus infinity without tokens) and the ratios, 1 when A has no tokens.
    float confidenceA() const;
    float confidenceB() const;
    float confidenceC() const;
    float ratioB() const;
    float ratioC() const;
    float agreement() const;
    // 'C' for many more tokens that agree at a like confidence, 'B' for fewer tokens at a higher confidence,
    // else 'A'.
    char choice() const;
    // "[dual-decode probe] A=(n=.., conf=..) B=(...) C=(...) B/A=.. C/A=.. C-agree=.. -> X"
    std::string line() const;
};

// The long-audio chunker: plans how audio longer than one model window is cut into overlapping chunks,
// decodes them on a pool of recogniser workers, merges their tokens at the seams, repairs seams that lost
// speech and builds the result. A value; every operation leaves it unchanged. Positions are 16 kHz sample
// counts.
class ChunkProcessor {
public:
    struct ChunkStartDecision {
        std::int64_t start = 0;
        bool useWarmupPrefix = false; // decode with audio before `start` whose tokens are not emitted

        friend bool operator==(const ChunkStartDecision&, const ChunkStartDecision&) = default;
    };
    struct ChunkLayout {
        std::int64_t chunkSamples = 0;        // a chunk's decoded body
        std::int64_t strideSamples = 0;       // between nominal chunk starts
        std::int64_t melContextSamples = 0;   // left context read before every chunk but the first
        std::int64_t warmupPrefixSamples = 0; // the largest warm-up prefix

        friend bool operator==(const ChunkLayout&, const ChunkLayout&) = default;
    };
    using Clock = std::chrono::steady_clock;
    // Receives the fraction of the audio dispatched; called on the caller's thread, between dispatches.
    using ProgressHandler = std::function<void(double)>;
    using CaseVariantMap = std::map<std::int64_t, std::int64_t>;

    ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples,
                   AppLogger logger, double overlapSeconds, std::int64_t melContextSamples,
                   std::int64_t noMelWarmupPrefixFrames);
    // Over the source with the values the recognisers use: a logger of category "ChunkProcessor", 2.0 s of
    // overlap, 1280 samples of mel context and no warm-up prefix frames.
    static ChunkProcessor standard(std::shared_ptr<const AudioSampleSource> sampleSource);

    const AudioSampleSource& sampleSource() const { return *sampleSource_; }
    std::int64_t totalSamples() const { return totalSamples_; }
    double overlapSeconds() const { return overlapSeconds_; }

    // The whole audio as one result, decoded with the manager's models (the manager is worker 0). Errors of
    // the source, of any chunk and of the repair pass through; cancellation ends with
    // platform::CancellationError once every chunk in flight has stopped.
    ASRResult process(AsrManager& manager, Clock::time_point startTime,
                      const ProgressHandler& progressHandler, std::optional<Language> language,
                      std::stop_token stop = {}) const;

    // Planning.
    std::int64_t overlapSamples(std::int64_t chunkSamples) const;
    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    // The end of the last 1280-sample block, counted back from the end, that is not near silence; the whole
    // length for audio that is quiet throughout.
    std::int64_t speechEndSamples() const;
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples,
                                                              std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix) const;

    // Seams.
    std::vector<TokenTuple> mergeChunks(const std::vector<TokenTuple>& left,
                                        const std::vector<TokenTuple>& right,
                                        const std::optional<std::set<std::int64_t>>& spliceSafeTokenIds,
                                        const std::optional<CaseVariantMap>& caseVariantIds) const;
    // The chunks' lists merged one after another, each into the running result, with the vocabulary's
    // splice-safe ids and case variants.
    std::vector<TokenTuple> mergeInOrder(const std::vector<std::vector<TokenTuple>>& chunks,
                                         const TokenVocabulary& vocabulary) const;
    std::vector<TokenTuple> collapseSeamWordDuplicates(const std::vector<TokenTuple>& tokens,
                                                       const TokenVocabulary& vocabulary) const;
    // Word-initial pieces and pieces of punctuation or symbols only; none for an empty vocabulary.
    static std::optional<std::set<std::int64_t>> spliceSafeTokenIds(const TokenVocabulary& vocabulary);
    // Every id whose lower-cased piece it shares with another id, to the id standing for the group.
    static std::optional<CaseVariantMap> caseVariantCanonicalIds(const TokenVocabulary& vocabulary);
    static std::vector<TokenTuple> enforceMonotonicTimestamps(std::vector<TokenTuple> tokens);

    // Seam-gap repair.
    std::vector<TokenTuple> repairSeamGaps(const std::vector<TokenTuple>& tokens, AsrManager& manager,
                                           std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                           double minGapSeconds, float speechRmsThreshold,
                                           const std::optional<std::set<std::int64_t>>& spliceSafeTokenIds,
                                           const TokenVocabulary& vocabulary,
                                           std::optional<Language> language, std::stop_token stop = {}) const;
    double speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const;
    float adaptiveSpeechRmsThreshold() const;

    // One chunk from a fresh decoder state, with an optional warm-up read before chunkStart.
    std::vector<TokenTuple> decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkIndex,
                                           std::int64_t chunkSamples, std::int64_t warmupSamples,
                                           std::int64_t speechEndSamples, AsrManager& manager,
                                           std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                           std::optional<Language> language, std::stop_token stop = {}) const;
    // Decodes the first chunks under three layouts, keeps the one the probe favours and decodes the rest with
    // it.
    ASRResult processWithDualDecodeArbitration(AsrManager& manager, const std::vector<AsrManager*>& workers,
                                               std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                               std::optional<AsrModelVersion> modelVersion,
                                               Clock::time_point startTime,
                                               const ProgressHandler& progressHandler,
                                               std::optional<Language> language,
                                               std::stop_token stop = {}) const;

    // The decoded tokens as tuples: none without tokens or encoder frames; durations of the wrong count
    // become zeros. Throws ASRError processingFailed when ids, timestamps and confidences differ in count.
    static std::vector<TokenTuple> tokenTuples(const TdtHypothesis& hypothesis,
                                               std::int64_t encoderSequenceLength);

private:
    std::vector<float> readSamples(std::int64_t offset, std::int64_t count) const;
    float meanSquare(std::int64_t from, std::int64_t to) const;
    bool shouldUseWarmupPrefix(std::int64_t position) const;
    float boundaryEnergyScore(std::int64_t center, std::int64_t halfWindowSamples) const;
    std::optional<std::size_t> wordInitialIndex(const std::vector<TokenTuple>& tokens, std::size_t endingAt,
                                                const std::set<std::int64_t>& safeIds) const;
    bool popSeamWord(std::vector<TokenTuple>& tokens, const std::set<std::int64_t>& safeIds) const;
    ASRResult assemble(AsrManager& manager, const std::vector<TokenTuple>& tokens,
                       Clock::time_point startTime) const;

    std::shared_ptr<const AudioSampleSource> sampleSource_;
    std::int64_t totalSamples_;
    AppLogger logger_;
    double overlapSeconds_;
    std::int64_t melContextSamples_;
    std::int64_t noMelWarmupPrefixFrames_;
};

} // namespace corvenna
