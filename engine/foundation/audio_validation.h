#pragma once

#include "engine/foundation/audio_format.h"
#include "engine/foundation/audio_validation_result.h"

#include <span>

namespace corvenna {

// Sanity checks run before model time is spent: audio that is too short, empty or silent, and speaker
// embeddings that are empty, not finite or too small to mean anything.
struct AudioValidation {
    // Mono samples taken to be at 16000 Hz. Issues, in this order: shorter than 1 second, no samples, RMS
    // below 0.01. Valid when there is no issue.
    static AudioValidationResult validateAudio(std::span<const float> samples);

    // False when empty, when any value is NaN or infinite, or when the Euclidean norm is 0.1 or less.
    static bool validateEmbedding(std::span<const float> embedding);

    // Throws ASRError processingFailed "Audio sample <frame> (channel <c>) is not a finite number" for the
    // first NaN or infinite sample of the buffer (interleaved or channel after channel).
    static void requireFiniteSamples(const PcmBufferView& buffer);
};

} // namespace corvenna
