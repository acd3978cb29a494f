#pragma once

#include "platform/neural/multi_array.h"
#include "platform/neural/state.h"

#include <cstdint>
#include <vector>

// Reading model outputs and handing key/value caches to a decoder state, worded as the Chatterbox engines
// report their failures (ChatterboxError::processingFailed).
namespace corvenna::ChatterboxMLSupport {

// The array's elements as 32-bit floats in the row-major order of its shape, from a Float16 or Float32
// array whose innermost stride is 1. Refuses other strides first ("innermost stride [1, 4] unsupported",
// "[]" for an array without dimensions), then other element types ("unexpected MLMultiArray dataType
// 131104").
std::vector<float> floatBuffer(const platform::neural::MultiArray& array);

// Writes layer l of the keys and of the values (layerElements values each, layer-major) into the state's
// buffers "kv_k_<l>" and "kv_v_<l>", converted to their element type, one layer at a time. The sources
// are checked as floatBuffer checks them; a source shorter than layerCount × layerElements, a missing buffer
// or one smaller than a layer is refused with the sizes, before anything is written.
void seedState(platform::neural::State& state, const platform::neural::MultiArray& keys,
               const platform::neural::MultiArray& values, std::int64_t layerCount,
               std::int64_t layerElements);

// The decoder's layer count (buffers "kv_k_0", "kv_k_1", … without a gap) and the values of one layer's
// buffer, read from its state. Throws processingFailed when the state holds no "kv_k_0".
struct CacheGeometry {
    std::int64_t layerCount = 0;
    std::int64_t layerElements = 0;
};
CacheGeometry cacheGeometry(const platform::neural::State& state);

} // namespace corvenna::ChatterboxMLSupport
