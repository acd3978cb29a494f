#pragma once

#include "engine/asr/vocabulary/ctc_keyword_spotter.h"
#include "engine/asr/vocabulary/ctc_tokenizer.h"
#include "engine/asr/vocabulary/custom_vocabulary_context.h"

#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// Corrects a finished transcript that has no timings (the Canary recogniser's) with a custom vocabulary: a
// CTC keyword spotter finds which terms were spoken in the same audio, and each found term the text lacks
// either replaces the word window most like it or, when none is close enough, is inserted at the word
// position of the time it was heard. Immutable; copies share the loaded models and may be used on several
// threads.
class CanaryKeywordBooster {
public:
    static constexpr float defaultMaxSimilarity = 0.97f;

    struct Result {
        std::string text;
        std::vector<std::string> detected; // one text per distinct lower-case term, sorted
        std::vector<std::string> applied;  // in the order they changed the text, each once
    };

    CanaryKeywordBooster(CtcKeywordSpotter spotter, CtcTokenizer tokenizer, float minScore,
                         float minSimilarity, float maxSimilarity, bool insertOnMiss, float insertScoreFloor);

    // Fetches (when missing) and loads the 110M CTC model and its tokenizer from the default folder; the
    // blank is the column after the model's last piece. Errors of either pass through unchanged.
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss,
                                     float insertScoreFloor, std::stop_token stop = {});

    // Spots the vocabulary's terms (encoded with the CTC tokenizer when they carry no CTC ids; terms without
    // usable ids are left out) in 16 kHz mono samples and applies the best detection of each term scoring at
    // least minScore, longer terms first. The spotter's errors pass through.
    Result boost(std::string_view transcript, std::span<const float> audioSamples,
                 const CustomVocabularyContext& vocabulary, std::stop_token stop = {}) const;

    // Lower case without punctuation (Unicode category P); spaces and everything else stay.
    static std::string normalize(std::string_view text);
    // The word before which a term heard at `startTime` of `duration` seconds goes: its share of the audio
    // (0 to 1; NaN counts as 0) times the word count, halves rounded up.
    static std::size_t insertionPosition(double startTime, double duration, std::size_t wordCount);

    float minScore() const { return minScore_; }
    float minSimilarity() const { return minSimilarity_; }
    float maxSimilarity() const { return maxSimilarity_; }
    bool insertOnMiss() const { return insertOnMiss_; }
    float insertScoreFloor() const { return insertScoreFloor_; }

private:
    CtcKeywordSpotter spotter_;
    CtcTokenizer tokenizer_;
    float minScore_;
    float minSimilarity_;
    float maxSimilarity_;
    bool insertOnMiss_;
    float insertScoreFloor_;
};

} // namespace corvenna
