#include "engine/foundation/audio_validation.h"

#include <cmath>

namespace corvenna {
namespace {

constexpr float kAssumedSampleRate = 16000;
constexpr float kMinimumDuration = 1.0f; // seconds
constexpr float kMinimumRms = 0.01f;
constexpr float kMinimumEmbeddingNorm = 0.1f;

} // namespace

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) {
    AudioValidationResult result;
    result.durationSeconds = static_cast<float>(samples.size()) / kAssumedSampleRate;
    if (result.durationSeconds < kMinimumDuration)
        result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty())
        result.issues.emplace_back("No audio data");
    // Summed in sample order in 32-bit floats, as the check has always been made.
    float sumOfSquares = 0;
    for (const float sample : samples)
        sumOfSquares += sample * sample;
    const float rms = samples.empty() ? 0.0f : std::sqrt(sumOfSquares / static_cast<float>(samples.size()));
    const bool loudEnough = rms >= kMinimumRms;
    if (!loudEnough)
        result.issues.emplace_back("Audio too quiet or silent");
    result.isValid = loudEnough && result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) {
    if (embedding.empty())
        return false;
    float sumOfSquares = 0;
    for (const float value : embedding) {
        if (!std::isfinite(value))
            return false;
        sumOfSquares += value * value;
    }
    return std::sqrt(sumOfSquares) > kMinimumEmbeddingNorm;
}

} // namespace corvenna
