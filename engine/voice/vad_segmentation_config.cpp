#include "engine/voice/vad_segmentation_config.h"

#include "engine/foundation/number_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace corvenna {
namespace {

constexpr double kSampleRate = 16000;
constexpr std::int64_t kBlock = 4096;

std::int64_t samples(double seconds) {
    return static_cast<std::int64_t>(seconds * kSampleRate);
}

// The largest duration whose sample count fits a signed 64-bit integer with room for the block arithmetic.
constexpr double kLongestSeconds = 4.0e14;

template <class Number> [[noreturn]] void refuse(const char* field, const std::string& range, Number value) {
    throw std::invalid_argument("VadSegmentationConfig." + std::string(field) + " must be " + range +
                                ", got " + number_text::shortest(value));
}

void requireDuration(const char* field, double value) {
    if (!(value >= 0) || !(value <= kLongestSeconds))
        refuse(field, "a finite duration of at least 0 seconds", value);
}

void requireUnit(const char* field, float value) {
    if (!(value >= 0 && value <= 1))
        refuse(field, "within 0...1", value);
}

} // namespace

void VadSegmentationConfig::validate() const {
    requireUnit("silenceThresholdForSplit", silenceThresholdForSplit);
    requireDuration("minSpeechDuration", minSpeechDuration);
    requireDuration("minSilenceDuration", minSilenceDuration);
    requireDuration("speechPadding", speechPadding);
    if (!(negativeThresholdOffset >= 0))
        refuse("negativeThresholdOffset", "at least 0", negativeThresholdOffset);
    requireDuration("minSilenceAtMaxSpeech", minSilenceAtMaxSpeech);
    if (!(maxSpeechDuration > 0) || (std::isfinite(maxSpeechDuration) && maxSpeechDuration > kLongestSeconds))
        refuse("maxSpeechDuration", "above 0 seconds (infinity never splits)", maxSpeechDuration);
    if (negativeThreshold)
        requireUnit("negativeThreshold", *negativeThreshold);
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold)
        return *negativeThreshold;
    const float derived = baseThreshold - negativeThresholdOffset;
    return derived <= 0.01f ? 0.01f : derived;
}

float VadSegmentationConfig::speechThreshold(float defaultThreshold) const {
    if (!negativeThreshold)
        return defaultThreshold;
    return std::min(*negativeThreshold + negativeThresholdOffset, 1.0f);
}

float VadSegmentationConfig::silenceThreshold(float defaultThreshold) const {
    return negativeThreshold ? *negativeThreshold : effectiveNegativeThreshold(defaultThreshold);
}

std::int64_t VadSegmentationConfig::minSpeechSamples() const {
    return samples(minSpeechDuration);
}

std::int64_t VadSegmentationConfig::speechPadSamples() const {
    return samples(speechPadding);
}

std::int64_t VadSegmentationConfig::minSilenceSamples() const {
    return samples(minSilenceDuration);
}

std::int64_t VadSegmentationConfig::minSilenceAtMaxSpeechSamples() const {
    return samples(minSilenceAtMaxSpeech);
}

std::int64_t VadSegmentationConfig::maxSpeechSamples() const {
    if (std::isinf(maxSpeechDuration))
        return std::numeric_limits<std::int64_t>::max();
    return std::max<std::int64_t>(samples(maxSpeechDuration) - kBlock - 2 * speechPadSamples(), 0);
}

} // namespace corvenna
