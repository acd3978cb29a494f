#pragma once

#include "engine/diarization/end_to_end/diarizer_segment.h"
#include "engine/diarization/end_to_end/diarizer_speaker.h"
#include "engine/diarization/end_to_end/diarizer_timeline_config.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace corvenna {

// The segment-building state of one timeline slot, kept between chunks.
struct SegmentScratch {
    static constexpr std::int64_t noFrame = std::numeric_limits<std::int64_t>::min();

    bool speaking = false;   // inside a speech run
    bool hasSegment = false; // a complete segment waits: a following run could still be joined to it
    std::int64_t startFrame = noFrame;
    std::int64_t endFrame = noFrame; // padded end of the pending (or last emitted) segment
    float activitySum = 0;           // over the speech frames of the runs merged into the pending segment
    std::int64_t activeFrameCount = 0;
    std::int64_t unmergedStartFrame = noFrame; // padded start of the current (or last) run
    float unmergedActivitySum = 0;
    std::int64_t unmergedActiveFrameCount = 0;

    friend bool operator==(const SegmentScratch&, const SegmentScratch&) = default;
};

using DiarizerSpeakerMap = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;

// Turns frame-by-slot predictions (frame-major, config.numSpeakers per frame, the first at `cursor`) into
// segments by hysteresis, pads, minimum lengths and gap bridging. The finalized pass (isFinalized) emits
// segments no later input can change and writes the slot states back; the tentative pass reads the states
// only. Emitted segments go to the slot's speaker when config.storeSegments (a missing speaker is created
// in `speakers`) and then to finalizedOut or tentativeOut. Slots are visited in ascending order.
void updateSegments(const DiarizerTimelineConfig& config, std::int64_t cursor,
                    std::vector<SegmentScratch>& scratches, DiarizerSpeakerMap& speakers,
                    std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                    std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut);

} // namespace corvenna
