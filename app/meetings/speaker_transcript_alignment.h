#pragma once

#include "app/meetings/offline_diarization_service.h"
#include "app/transcription/transcription_result.h"

#include <vector>

// Speaker labels for timed transcript segments.
namespace vellorquin::SpeakerTranscriptAlignment {

// The result with each segment labelled by overlap with the turns: "Speaker " and the id of the speaker
// covering at least half of the segment while all others together cover less than a quarter; "Multiple
// speakers" when the dominant one covers at least half but the others a quarter or more; no label
// otherwise (and for segments without length). Text and times are unchanged.
TranscriptionResult annotate(const TranscriptionResult& result, const std::vector<SpeakerTimeRange>& ranges);

} // namespace vellorquin::SpeakerTranscriptAlignment
