#include "engine/asr/streaming/sliding_window_asr_config.h"

#include "engine/asr/streaming/sliding_window_asr_error.h"
#include "engine/foundation/number_text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace corvenna {

namespace {

constexpr double kSampleRate = 16000.0;
constexpr std::int64_t kMaximumSamples = 240000;

std::int64_t samplesOf(double seconds) {
    return static_cast<std::int64_t>(seconds * kSampleRate);
}

// A duration the schedule can count: finite, not negative, and small enough that sums of samples cannot
// overflow.
void checkDuration(const char* field, double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9)
        throw SlidingWindowAsrError::invalidConfiguration(
            std::string(field) + " must be a finite number of " + "seconds from 0 to 1e9, not " +
            number_text::shortest(seconds));
}

} // namespace

SlidingWindowAsrConfig SlidingWindowAsrConfig::defaults() {
    return {};
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming() {
    SlidingWindowAsrConfig config;
    config.hypothesisChunkSeconds = 1.0;
    config.confirmationThreshold = 0.8;
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    SlidingWindowAsrConfig config;
    config.chunkSeconds = chunkDuration;
    const double half = chunkDuration * 0.5;
    config.hypothesisChunkSeconds = std::isnan(half) ? 1.0 : std::min(half, 1.0);
    config.confirmationThreshold = confirmationThreshold;
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(TdtConfig config) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = std::move(config);
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> hint) const {
    SlidingWindowAsrConfig copy = *this;
    copy.language = hint;
    return copy;
}

std::int64_t SlidingWindowAsrConfig::windowSamples() const {
    return samplesOf(leftContextSeconds) + samplesOf(chunkSeconds) + samplesOf(rightContextSeconds);
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    ASRConfig::Fields fields = ASRConfig::defaults().fields();
    fields.tdtConfig = tdtConfig.value_or(TdtConfig::defaults());
    return ASRConfig(fields);
}

void SlidingWindowAsrConfig::validate() const {
    checkDuration("leftContextSeconds", leftContextSeconds);
    checkDuration("chunkSeconds", chunkSeconds);
    checkDuration("rightContextSeconds", rightContextSeconds);
    const std::int64_t samples = windowSamples();
    if (samples > kMaximumSamples) {
        const double sum = (leftContextSeconds + chunkSeconds) + rightContextSeconds;
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " + number_text::shortest(sum) +
            "s (" + std::to_string(samples) + " samples) exceeds the model's maximum input of " +
            number_text::shortest(kMaximumSamples / kSampleRate) + "s (" + std::to_string(kMaximumSamples) +
            " samples at 16 kHz)");
    }
    if (samplesOf(chunkSeconds) < 1)
        throw SlidingWindowAsrError::invalidConfiguration(
            "chunkSeconds must be at least one sample at 16 kHz, not " + number_text::shortest(chunkSeconds));
}

} // namespace corvenna
