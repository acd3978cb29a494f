#pragma once

#include "engine/asr/vocabulary/ctc_dp_algorithm.h"
#include "engine/asr/vocabulary/ctc_log_probs.h"
#include "engine/asr/vocabulary/ctc_models.h"
#include "engine/asr/vocabulary/custom_vocabulary_context.h"
#include "platform/neural/feature_provider.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

namespace corvenna {

// Turns 16 kHz mono audio into per-frame CTC log-probabilities with the CTC model set, and finds where each
// custom term's tokens occur in them. Holds no state between calls; copies share the models, and calls may
// run at the same time.
class CtcKeywordSpotter {
public:
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t maxModelSamples = 240000;    // one model input, 15 s
    static constexpr std::int64_t chunkOverlapSamples = 32000; // 2 s between consecutive chunks
    static constexpr float temperature = 1.0f;
    static constexpr float blankBias = 0.0f;

    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score = 0; // best path's log-probability per non-wildcard token
        std::int64_t totalFrames = 0;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0; // one past the last frame a token of the term was emitted in
        double startTime = 0;      // seconds
        double endTime = 0;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections; // term by term in vocabulary order, each by start frame
        CtcLogProbMatrix logProbs;
        double frameDuration = 0; // seconds per frame
        std::int64_t totalFrames = 0;
    };

    struct CtcLogProbResult {
        CtcLogProbMatrix logProbs;
        double frameDuration = 0;
        std::int64_t totalFrames = 0;
        std::int64_t audioSamplesUsed = 0;
    };

    CtcKeywordSpotter(CtcModels models, std::int64_t blankId);

    std::int64_t blankId() const { return blankId_; }
    const CtcModels& models() const { return models_; }

    // Runs the models over the audio (in overlapping 15-s chunks when longer) and searches every term. Terms
    // shorter than the vocabulary's minTermLength or without tokens are skipped; without minScore every term
    // is searched at -15, otherwise at minScore relaxed by one per token beyond three. Throws ASRError
    // processingFailed for audio that is not finite, for model outputs it cannot read, or the runtime's
    // errors; platform::CancellationError when stopped between chunks.
    SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt,
                                                std::stop_token stop = {}) const;
    // The same search over a matrix the caller has; runs no model.
    SpotKeywordsResult spotKeywordsFromLogProbs(CtcLogProbMatrix logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;
    // The best placement of the tokens inside frames [searchStartFrame, searchEndFrame).
    CtcDPAlgorithm::Match ctcWordSpotConstrained(std::span<const std::vector<float>> logProbs,
                                                 std::span<const std::int64_t> keywordTokens,
                                                 std::int64_t searchStartFrame,
                                                 std::int64_t searchEndFrame) const;

    // Row-wise log-softmax after dividing by the temperature, then the blank lowered by blankBias.
    static CtcLogProbMatrix applyLogSoftmax(const CtcLogProbMatrix& rawLogits, std::int64_t blankId,
                                            float temperature, float blankBias);
    static std::vector<float> logSoftmax(std::span<const float> row, float temperature);
    // The chunks of a long input: [start, end) every 208000 samples, each at most 240000 long.
    static std::vector<std::pair<std::int64_t, std::int64_t>> chunkPlan(std::int64_t sampleCount);
    // Joins the matrices of consecutive chunks, averaging the probabilities of the overlapping frames.
    static CtcLogProbResult stitch(const std::vector<CtcLogProbResult>& chunks, std::int64_t totalSamples);
    // Keeps the frames that cover real audio of a padded input.
    static CtcLogProbMatrix trimLogProbs(CtcLogProbMatrix logProbs, std::int64_t audioSampleCount);

    CtcLogProbResult computeWithStagedModels(std::span<const float> audioSamples) const;
    CtcLogProbResult computeLogProbsChunked(std::span<const float> audioSamples,
                                            std::stop_token stop = {}) const;

private:
    std::vector<KeywordDetection> searchTerms(const CtcLogProbMatrix& logProbs, double frameDuration,
                                              const CustomVocabularyContext& customVocabulary,
                                              std::optional<float> minScore) const;
    CtcLogProbMatrix makeLogProbs(const platform::neural::MultiArray& output) const;

    CtcModels models_;
    std::int64_t blankId_;
};

} // namespace corvenna
