#pragma once

#include "engine/voice/vad_state.h"

namespace corvenna {

// The outcome of one 4096-sample block.
struct VadResult {
    float probability = 0;      // the model's speech probability
    bool isVoiceActive = false; // probability ≥ the manager's defaultThreshold
    double processingTime =
        0;                // seconds from the start of the block's processing to the end of the model call
    VadState outputState; // the state to pass with the next block
};

} // namespace corvenna
