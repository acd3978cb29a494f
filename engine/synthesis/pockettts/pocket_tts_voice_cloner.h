#pragma once

#include "engine/synthesis/pockettts/pocket_tts_voice_data.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

// Voices from a reference recording: the Mimi encoder over its first ten seconds, optionally mapped into the
// pack's speaker space, and voice files of raw conditioning values.
namespace corvenna::PocketTtsVoiceCloner {

inline constexpr int sampleRate = 24000;
inline constexpr int frameSize = 1920;
inline constexpr int encoderInputSamples = 240000;
inline constexpr int maxVoiceFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;
inline constexpr float silencePeak = 1e-4f; // a recording whose loudest sample is quieter holds no voice

// Two 1,024 × 32 row-major matrices: conditioning → latent, and latent → the pack's conditioning.
struct SpeakerProjection {
    std::vector<float> encoderRecoverPinv;
    std::vector<float> targetProj;
};

// Throws PocketTTSError for a recording under a second, with non-finite samples or digitally silent, for an
// encoder without a three-dimensional "conditioning" output, and for a projection of the wrong size or
// width; the encoder's own errors pass through.
PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::neural::Model& encoder,
                              const std::optional<SpeakerProjection>& projection = std::nullopt);
// The recording read and resampled to mono 24 kHz first; reading failures become PocketTTSError "Failed to
// load audio file: …".
PocketTtsVoiceData cloneVoice(const std::filesystem::path& recording, const platform::neural::Model& encoder,
                              const std::optional<SpeakerProjection>& projection = std::nullopt);

// The voice's conditioning as raw little-endian floats, replacing the file atomically (with the permissions
// the process's umask gives): a failed write keeps the old file. Throws PocketTTSError for a voice that is
// not whole frames of at most 125.
void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

// The first `frames` rows of batch 0 of a [1, frames, width] array of any strides, Float16 or Float32.
std::vector<float> extractConditioning(const platform::neural::MultiArray& array, int frames, int width);
// (C × P) × Tᵀ for frames rows of 1,024 values.
std::vector<float> reproject(std::span<const float> conditioning, int frames,
                             const SpeakerProjection& projection);

} // namespace corvenna::PocketTtsVoiceCloner
