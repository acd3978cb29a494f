#include "app/meetings/speaker_transcript_alignment.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

namespace vellorquin::SpeakerTranscriptAlignment {
namespace {

std::optional<std::string> label(const TranscriptionSegment& segment,
                                 const std::vector<SpeakerTimeRange>& ranges) {
    std::map<std::string, double> overlap;
    for (const SpeakerTimeRange& turn : ranges) {
        const double shared = std::min(turn.end, segment.end) - std::max(turn.start, segment.start);
        overlap[turn.speaker] += (std::isnan(shared) || shared < 0) ? 0 : shared;
    }
    const double duration = segment.end - segment.start;
    if (!(duration > 0) || overlap.empty())
        return std::nullopt;
    const auto dominant = std::max_element(overlap.begin(), overlap.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
    if (!(dominant->second / duration >= 0.5))
        return std::nullopt;
    double rest = 0;
    for (const auto& [speaker, seconds] : overlap) {
        if (speaker != dominant->first)
            rest += seconds;
    }
    if (rest / duration < 0.25)
        return "Speaker " + dominant->first;
    return "Multiple speakers";
}

} // namespace

TranscriptionResult annotate(const TranscriptionResult& result, const std::vector<SpeakerTimeRange>& ranges) {
    TranscriptionResult labelled = result;
    for (TranscriptionSegment& segment : labelled.segments)
        segment.speaker = label(segment, ranges);
    return labelled;
}

} // namespace vellorquin::SpeakerTranscriptAlignment
