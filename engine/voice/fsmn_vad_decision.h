#pragma once

#include "engine/voice/fsmn_vad_segment.h"

#include <span>
#include <vector>

namespace corvenna {

// The FSMN detector's rule from per-frame (10 ms) silence probabilities to speech segments, in time order.
// A frame is speech when its silence probability is at most 0.2 (NaN is not). A window of the last 20 flags
// turns silence into speech at 15 or more speech frames and speech into silence at 15 or fewer; an onset
// opens a segment 35 frames back; 80 frames in the silence state close it 70 frames before the frame that
// closes it; a segment of 6000 frames (60 s) is closed and the window state set to silence. A segment still
// open at the end ends with the last frame. Never fails.
std::vector<FsmnVadSegment> decideFsmnVadSegments(std::span<const float> silence);

} // namespace corvenna
