#pragma once

#include "engine/voice/vad_state.h"

#include <cstdint>
#include <optional>

namespace corvenna {

// Where a stream of blocks stands between two calls of VadManager::processStreamingChunk. The caller keeps
// it and passes it back with the next block.
struct VadStreamState {
    VadState modelState = VadState::initial(); // recurrent state for the next block
    bool triggered = false;                    // inside speech
    std::optional<std::int64_t> tempEndSample; // samples fed up to the end of the pause's first silent block
    std::int64_t processedSamples = 0;         // samples fed so far (the blocks' own lengths)

    // The detector's initial state, not triggered, no pause, 0 samples.
    static VadStreamState initial() { return {}; }

    friend bool operator==(const VadStreamState&, const VadStreamState&) = default;
};

} // namespace corvenna
