#pragma once

#include "engine/voice/vad_stream_event.h"
#include "engine/voice/vad_stream_state.h"

#include <optional>

namespace corvenna {

// The outcome of one streaming block.
struct VadStreamResult {
    VadStreamState state;                // to pass with the next block
    std::optional<VadStreamEvent> event; // at most one per block
    float probability = 0;               // the block's speech probability
};

} // namespace corvenna
