#pragma once

// The segments a diarizer timeline holds, as comparable spans and as a hypothesis for the diarization error
// rate. Header-only, for the engine's test programs.

#include "engine/diarization/common/diarization_der.h"
#include "engine/diarization/end_to_end/diarizer_timeline.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct TimelineSpan {
    std::int64_t slot = 0, start = 0, end = 0; // frames
    friend auto operator<=>(const TimelineSpan&, const TimelineSpan&) = default;
};

// Every finalized and tentative segment the timeline's speakers hold, by slot and time.
inline std::vector<TimelineSpan> spansOf(const corvenna::DiarizerTimeline& timeline) {
    std::vector<TimelineSpan> spans;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        for (const auto& s : speaker->finalizedSegments())
            spans.push_back({slot, s.startFrame, s.endFrame});
        for (const auto& s : speaker->tentativeSegments())
            spans.push_back({slot, s.startFrame, s.endFrame});
    }
    std::sort(spans.begin(), spans.end());
    return spans;
}

// The same segments in seconds, each slot a speaker ("slot 0", "slot 1", …).
inline std::vector<corvenna::DERSpeakerSegment> hypothesisOf(const corvenna::DiarizerTimeline& timeline) {
    std::vector<corvenna::DERSpeakerSegment> hypothesis;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        for (const auto& list : {speaker->finalizedSegments(), speaker->tentativeSegments()}) {
            for (const auto& s : list)
                hypothesis.push_back({"slot " + std::to_string(slot), s.startTime(), s.endTime()});
        }
    }
    return hypothesis;
}

} // namespace testing_support
