#pragma once

#include <cstdint>

namespace corvenna {

// The switches of one vocabulary rescorer: the adaptive context-biasing weight and the spotter rescue.
struct VocabularyRescorerConfig {
    bool useAdaptiveThresholds = true;
    std::int64_t referenceTokenCount = 3;    // above it the weight grows with log2 of the token count
    std::int64_t shortTermCbwTaperPivot = 1; // below it the weight is tapered; off unless at least 2
    float shortTermCbwTaperExponent = 2.0f;
    float spotterRescueMinSimilarity = 0.0f;          // one-word rescues
    float spotterRescueMultiWordMinSimilarity = 0.0f; // rescues of 2 to 4 words
    bool spotterRescueEnabled = true;

    // The environment's overrides (BRISTAL_CBW_TAPER_PIVOT, BRISTAL_CBW_TAPER_EXP, BRISTAL_SPOTTER_MIN_SIM,
    // BRISTAL_SPOTTER_MIN_SIM_MULTI, BRISTAL_SPOTTER_RESCUE) read once, at the first call, for the process.
    static const VocabularyRescorerConfig& defaults();

    // The weight for a term of tokenCount tokens: tapered below the pivot, raised by 30 % per doubling beyond
    // the reference count, the base weight otherwise (or always, without adaptive thresholds).
    float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;

    friend bool operator==(const VocabularyRescorerConfig&, const VocabularyRescorerConfig&) = default;
};

} // namespace corvenna
