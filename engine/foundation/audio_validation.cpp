#include "engine/foundation/audio_validation.h"

#include "engine/foundation/asr_error.h"
#include "engine/foundation/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <string>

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

void AudioValidation::requireFiniteSamples(const PcmBufferView& buffer) {
    const auto bad = vector_ops::firstNonFinite(buffer.samples);
    if (!bad)
        return;
    const auto channels = static_cast<std::size_t>(std::max(buffer.format.channelCount, 1));
    // Interleaved samples run frame by frame, the others channel by channel.
    const auto frames = std::max<std::size_t>(buffer.samples.size() / channels, 1);
    const bool byFrame = buffer.format.interleaved || channels == 1;
    const auto frame = byFrame ? *bad / channels : *bad % frames;
    const auto channel = byFrame ? *bad % channels : *bad / frames;
    throw ASRError::processingFailed("Audio sample " + std::to_string(frame) + " (channel " +
                                     std::to_string(channel) + ") is not a finite number");
}

} // namespace corvenna
