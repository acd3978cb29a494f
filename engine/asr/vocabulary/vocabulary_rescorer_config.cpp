#include "engine/asr/vocabulary/vocabulary_rescorer_config.h"

#include "engine/asr/vocabulary/context_biasing_constants.h"

#include <algorithm>
#include <cmath>

namespace corvenna {

const VocabularyRescorerConfig& VocabularyRescorerConfig::defaults() {
    static const VocabularyRescorerConfig config{
        ContextBiasingConstants::defaultUseAdaptiveThresholds,
        ContextBiasingConstants::defaultReferenceTokenCount,
        ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
        ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
        ContextBiasingConstants::defaultSpotterRescueMinSimilarity(),
        ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(),
        ContextBiasingConstants::defaultSpotterRescueEnabled(),
    };
    return config;
}

float VocabularyRescorerConfig::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
    if (!useAdaptiveThresholds)
        return baseCbw;
    if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
        const float fraction = static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) /
                               static_cast<float>(shortTermCbwTaperPivot);
        return baseCbw * std::pow(fraction, shortTermCbwTaperExponent);
    }
    if (referenceTokenCount < tokenCount) {
        const float ratio = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
        return baseCbw * (1.0f + 0.3f * std::log2(ratio));
    }
    return baseCbw;
}

} // namespace corvenna
