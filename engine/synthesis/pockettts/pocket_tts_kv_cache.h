#pragma once

#include "engine/synthesis/pockettts/pocket_tts_layer_keys.h"
#include "engine/synthesis/pockettts/pocket_tts_voice_data.h"
#include "platform/neural/feature_provider.h"
#include "platform/neural/feature_value.h"
#include "platform/neural/multi_array.h"

#include <optional>
#include <string_view>
#include <vector>

namespace corvenna::PocketTtsSynthesizer {

inline constexpr int kvCacheHeads = 16;
inline constexpr int kvCacheHeadWidth = 64;
inline constexpr int kvCacheValuesPerPosition = kvCacheHeads * kvCacheHeadWidth;

// The attention cache of every transformer layer between model calls. Combined layout: one
// [2, 1, 512, 16, 64] array per layer (keys, then values). Split layout: [1, 512, 16, 64] keys in `caches`
// and values in `vCaches`. After a model call the arrays are the model's own outputs, not copies.
struct KVCacheState {
    std::vector<platform::neural::MultiArrayPtr> caches;
    std::optional<std::vector<platform::neural::MultiArrayPtr>> vCaches;
    std::vector<platform::neural::MultiArrayPtr> positions; // [1] each: the next position written
};

// Zero-filled Float32 caches and counters at 0.
KVCacheState emptyKVCacheState(int layers, bool splitKV);
// A voice's ready cache: rows 0 … S − 1 filled, each counter at its layer's offset. Throws PocketTTSError
// for a snapshot of another layer count, longer than the cache or with a layer of the wrong size.
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV);
// An independent copy, keeping each array's shape and element type.
KVCacheState cloneKVCacheState(const KVCacheState& state);
// Throws PocketTTSError unless 0 ≤ currentPosition ≤ 512, additionalPositions ≥ 0 and they fit together.
void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);
// The position all layers share. Throws PocketTTSError without counters, for layers at different positions
// or for a counter that is not a finite number in the cache's range.
int kvCachePosition(const KVCacheState& state);

// Puts the state under the models' fixed input names: "cache<i>" or "k_cache<i>"/"v_cache<i>", and
// "position<i>".
void addCacheInputs(platform::neural::FeatureMap& inputs, const KVCacheState& state, int layers);
// Adopts the model's cache, position and value-cache outputs as the state. Throws PocketTTSError naming the
// model and the missing output; the layers before it have already been replaced.
void extractCacheOutputs(const platform::neural::FeatureProvider& output, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, std::string_view modelLabel);

} // namespace corvenna::PocketTtsSynthesizer
