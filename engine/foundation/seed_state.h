#pragma once

#include "engine/foundation/corvenna_error.h"
#include "platform/neural/multi_array.h"
#include "platform/neural/state.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace corvenna {

// Why a key/value hand-over into a decoder state was refused. The engines word the failure in their own
// error; what() is a plain English default.
class SeedStateError : public Error {
public:
    enum class Kind {
        innermostStride, // a source whose last stride is not 1 (or that has no dimensions)
        elementType,     // a source that is neither Float16 nor Float32
        sourceTooShort,  // fewer than layerCount × layerElements values
        missingBuffer,   // the state has no buffer of that name
        bufferTooSmall,  // a state buffer with room for fewer than layerElements values
        bufferLayout     // a state buffer with gaps, or of a type other than Float16 or Float32
    };

    SeedStateError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    Kind kind() const { return kind_; }

    // Set for innermostStride and elementType.
    platform::neural::Strides strides;
    std::int32_t typeCode = 0;

private:
    Kind kind_;
};

struct SeedStateLayout {
    std::int64_t layerCount = 0;
    std::int64_t layerElements = 0;       // values of one layer, in the element order of its state buffer
    std::string_view keyPrefix = "kv_k_"; // buffer names are the prefix and the layer in decimal
    std::string_view valuePrefix = "kv_v_";
};

// Hands a prefill's key and value caches of every layer (layer-major, read in the linear order of each
// array) to a decoder's state: layer l's block of layerElements values goes into the buffers
// keyPrefix + l and valuePrefix + l, converted to the buffer's type (Float16 rounds to nearest even). Works
// layer by layer straight into the buffers, never widening a whole cache. Checks every size, type and name
// before it writes anything, so a refused hand-over leaves the state as it was. Throws SeedStateError.
void seedState(platform::neural::State& state, const platform::neural::MultiArray& keys,
               const platform::neural::MultiArray& values, const SeedStateLayout& layout);

} // namespace corvenna
