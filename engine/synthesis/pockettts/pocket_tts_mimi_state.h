#pragma once

#include "engine/synthesis/pockettts/pocket_tts_mimi_keys.h"
#include "platform/neural/model.h"
#include "platform/neural/multi_array.h"

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace corvenna::PocketTtsSynthesizer {

// The streaming Mimi decoder's state tensors between frames, by state input name. After a frame they are the
// decoder's own output arrays.
struct MimiState {
    std::map<std::string, platform::neural::MultiArrayPtr> tensors;
};

// Zero tensors of the discovered shapes, each filled from root/constants_bin/mimi_init_state/<name>.bin
// (raw little-endian Float32) when that file exists and has exactly the tensor's size; other files are
// skipped. Read errors pass through.
MimiState loadMimiInitialState(const std::filesystem::path& root, const PocketTtsMimiKeys& mimiKeys);

// Decodes one 32-value latent into the frame's 1,920 samples and adopts the decoder's state outputs. Throws
// PocketTTSError for a state tensor it lacks, or an audio or state output the decoder did not return.
std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state,
                                  const platform::neural::Model& model, const PocketTtsMimiKeys& mimiKeys);

} // namespace corvenna::PocketTtsSynthesizer
