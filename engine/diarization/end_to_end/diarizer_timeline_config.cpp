#include "engine/diarization/end_to_end/diarizer_timeline_config.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace corvenna {

float evaluationFunction(DiarizerActivityType type, float p) {
    if (type == DiarizerActivityType::sigmoids)
        return p;
    const float limited = p <= 1e-6f ? 1e-6f : (p > 0.999999f ? 0.999999f : p);
    return std::log(limited / (1.0f - limited));
}

std::int64_t framesForSeconds(float seconds, float frameDurationSeconds) {
    const double quotient = static_cast<double>(seconds) / static_cast<double>(frameDurationSeconds);
    // 2^63 is the first double beyond the 64-bit range.
    if (!std::isfinite(quotient) || std::fabs(std::round(quotient)) >= 9.2233720368547758e18)
        throw std::invalid_argument("Cannot turn " + std::to_string(seconds) + " s into frames of " +
                                    std::to_string(frameDurationSeconds) + " s");
    return std::llround(quotient);
}

DiarizerTimelineConfig DiarizerTimelineConfig::withSeconds(
    std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds, float minDurationOn,
    float minDurationOff, DiarizerActivityType activityType, std::optional<std::int64_t> maxStoredFrames,
    bool storeSegments) {
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers.value_or(1);
    config.frameDurationSeconds = frameDurationSeconds.value_or(0.08f);
    config.onsetThreshold = onsetThreshold;
    config.offsetThreshold = offsetThreshold;
    config.setOnsetPadSeconds(onsetPadSeconds);
    config.setOffsetPadSeconds(offsetPadSeconds);
    config.setMinDurationOn(minDurationOn);
    config.setMinDurationOff(minDurationOff);
    config.activityType = activityType;
    config.maxStoredFrames = maxStoredFrames;
    config.storeSegments = storeSegments;
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaults(std::int64_t numSpeakers,
                                                        float frameDurationSeconds) {
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers;
    config.frameDurationSeconds = frameDurationSeconds;
    return config;
}

const DiarizerTimelineConfig& DiarizerTimelineConfig::sortformerDefault() {
    static const DiarizerTimelineConfig config = defaults(4, 0.08f);
    return config;
}

} // namespace corvenna
