#pragma once

#include "app/library/transcription_segment.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellorquin::MeetingTranscriptEvidence {

// The evidence block sent with meeting formatting and meeting questions: compact JSON with sorted keys,
// "/" written as "\/", holding "transcript", "segments" (always, possibly empty) and "question" (only when
// given). Nothing is trimmed or filtered. Throws platform::Error when a segment time is not finite.
std::string payload(std::string_view transcript, std::span<const TranscriptionSegment> segments,
                    const std::optional<std::string>& question);

} // namespace vellorquin::MeetingTranscriptEvidence
