#include "engine/models/sortformer_config.h"

#include "engine/foundation/number_text.h"
#include "engine/foundation/sortformer_error.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace corvenna {
namespace {

SortformerConfig preset(SortformerConfig::Variant variant, int chunkLen, int chunkRightContext, int fifoLen,
                        int updatePeriod) {
    return SortformerConfig(variant, SortformerConfig::ModelPrecision::fp16, chunkLen, 1, chunkRightContext,
                            fifoLen, 188, updatePeriod, 0.2f, 3, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

} // namespace

SortformerConfig::SortformerConfig(std::optional<Variant> modelVariantValue, ModelPrecision precisionValue,
                                   int chunkLenValue, int chunkLeftContextValue, int chunkRightContextValue,
                                   int fifoLenValue, int spkcacheLenValue, int spkcacheUpdatePeriodValue,
                                   float silenceThresholdValue, int spkcacheSilFramesPerSpkValue,
                                   float predScoreThresholdValue, float scoresBoostLatestValue,
                                   float strongBoostRateValue, float weakBoostRateValue,
                                   float minPosScoresRateValue, bool debugModeValue)
    : modelVariant(modelVariantValue), precision(precisionValue), chunkLen(std::max(1, chunkLenValue)),
      chunkLeftContext(chunkLeftContextValue), chunkRightContext(chunkRightContextValue),
      fifoLen(fifoLenValue), spkcacheLen(std::max(spkcacheLenValue, 4 * (spkcacheSilFramesPerSpkValue + 1))),
      spkcacheUpdatePeriod(
          std::max(this->chunkLen, std::min(fifoLenValue + this->chunkLen, spkcacheUpdatePeriodValue))),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpkValue), debugMode(debugModeValue),
      silenceThreshold(silenceThresholdValue), predScoreThreshold(predScoreThresholdValue),
      scoresBoostLatest(scoresBoostLatestValue), strongBoostRate(strongBoostRateValue),
      weakBoostRate(weakBoostRateValue), minPosScoresRate(minPosScoresRateValue) {}

float SortformerConfig::frameDurationSeconds() {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) /
           static_cast<float>(sampleRate);
}

void SortformerConfig::validate() const {
    const auto atLeast = [](const char* field, int value, int minimum) {
        if (value < minimum)
            throw SortformerError::configurationError(std::string(field) + " must be at least " +
                                                      std::to_string(minimum) + ", not " +
                                                      std::to_string(value));
    };
    atLeast("chunkLen", chunkLen, 1);
    atLeast("chunkLeftContext", chunkLeftContext, 0);
    atLeast("chunkRightContext", chunkRightContext, 0);
    atLeast("fifoLen", fifoLen, 0);
    atLeast("spkcacheSilFramesPerSpk", spkcacheSilFramesPerSpk, 0);
    atLeast("spkcacheLen", spkcacheLen, 4 * (spkcacheSilFramesPerSpk + 1));
    atLeast("spkcacheUpdatePeriod", spkcacheUpdatePeriod, 1);
    const std::pair<const char*, float> numbers[] = {
        {"silenceThreshold", silenceThreshold},   {"predScoreThreshold", predScoreThreshold},
        {"scoresBoostLatest", scoresBoostLatest}, {"strongBoostRate", strongBoostRate},
        {"weakBoostRate", weakBoostRate},         {"minPosScoresRate", minPosScoresRate}};
    for (const auto& [field, value] : numbers) {
        if (!std::isfinite(value))
            throw SortformerError::configurationError(std::string(field) + " must be a finite number, not " +
                                                      number_text::shortest(value));
    }
    if (predScoreThreshold > 1)
        throw SortformerError::configurationError("predScoreThreshold must be at most 1.0, not " +
                                                  number_text::shortest(predScoreThreshold));
}

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen &&
           spkcacheLen == other.spkcacheLen;
}

const SortformerConfig& SortformerConfig::defaults() {
    return fastV2_1();
}

const SortformerConfig& SortformerConfig::fastV2() {
    static const SortformerConfig config = preset(Variant::fastV2, 6, 7, 40, 31);
    return config;
}

const SortformerConfig& SortformerConfig::fastV2_1() {
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return config;
}

const SortformerConfig& SortformerConfig::balancedV2() {
    static const SortformerConfig config = preset(Variant::balancedV2, 6, 7, 188, 144);
    return config;
}

const SortformerConfig& SortformerConfig::balancedV2_1() {
    static const SortformerConfig config = preset(Variant::balancedV2_1, 6, 7, 188, 144);
    return config;
}

const SortformerConfig& SortformerConfig::highContextV2() {
    static const SortformerConfig config = preset(Variant::highContextV2, 340, 40, 40, 340);
    return config;
}

const SortformerConfig& SortformerConfig::highContextV2_1() {
    static const SortformerConfig config = preset(Variant::highContextV2_1, 340, 40, 40, 340);
    return config;
}

const SortformerConfig& SortformerConfig::efficientV2_1() {
    static const SortformerConfig config = preset(Variant::efficientV2_1, 25, 7, 40, 31);
    return config;
}

} // namespace corvenna
