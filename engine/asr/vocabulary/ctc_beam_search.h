#pragma once

#include "engine/asr/vocabulary/arpa_language_model.h"
#include "engine/asr/vocabulary/ctc_log_probs.h"
#include "platform/neural/multi_array.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvenna {

struct CtcBeamSearchOptions {
    int beamWidth = 8;
    float lmWeight = 0.5f;
    float wordBonus = 0.0f;
    std::int64_t blankId = 0;
    int tokenCandidates = 8; // the best non-blank ids considered per frame
};

// One hypothesis: the collapsed token ids emitted so far and their scores.
struct CtcBeam {
    std::vector<std::int64_t> prefix;
    float pBlank = 0;                    // ln P(alignments of prefix ending in a blank)
    float pNonBlank = 0;                 // ln P(alignments ending in prefix's last token)
    float lmScore = 0;                   // weighted language-model log-probabilities plus word bonuses
    std::string wordPieces;              // the word in progress, pieces joined, without the boundary mark
    std::optional<std::string> prevWord; // the last completed word

    float totalAcoustic() const;
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<std::int64_t> lastToken() const;
};

// The prefix beam search over a matrix of log-probabilities with an optional word language model scored at
// each word's end (when the token opening the next word is emitted, or at the end); none for an empty
// matrix. The work per frame is independent of the length of the prefixes.
std::optional<CtcBeam> ctcBeamSearchBest(const CtcLogProbMatrix& logProbs, const CtcVocabulary& vocabulary,
                                         const ARPALanguageModel* lm, const CtcBeamSearchOptions& options);

// The text of the best hypothesis ("" when there is none).
std::string ctcBeamSearch(const CtcLogProbMatrix& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, const CtcBeamSearchOptions& options);
// The same over a [1, T, V] array.
std::string ctcBeamSearch(const platform::neural::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, const CtcBeamSearchOptions& options);

} // namespace corvenna
