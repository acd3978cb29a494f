#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/pockettts/pocket_tts_constants_loader.h"
#include "platform/neural/multi_array.h"

#include <span>
#include <string_view>
#include <vector>

// The small inputs every PocketTTS generation path shares.
namespace corvenna::PocketTtsSynthesizer {

// The synthesizer's logger (category "PocketTtsSynthesizer").
const AppLogger& logger();

// One 1,024-value row of the text embedding table per id; an id outside the table's whole rows is logged
// and clamped. Throws PocketTTSError when the table has no whole row.
std::vector<std::vector<float>> embedTokens(std::span<const int> ids,
                                            const PocketTtsConstantsBundle& constants);

// (words + 2) × 12.5 frames, words split at " " only.
int estimateMaxFrames(std::string_view text);

// [1, 1, 32] Float32 holding the first 32 values; [1, 1, 32] of NaN; [32] holding the first 32 values.
// The value builders throw PocketTTSError for fewer than 32 values.
platform::neural::MultiArrayPtr createSequenceFromLatent(std::span<const float> latent);
platform::neural::MultiArrayPtr createNaNSequence();
platform::neural::MultiArrayPtr createBosEmbedding(std::span<const float> values);

} // namespace corvenna::PocketTtsSynthesizer
