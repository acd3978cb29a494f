#include "app/library/meeting_transcript_evidence.h"

#include "platform/json.h"

namespace vellorquin::MeetingTranscriptEvidence {

std::string payload(std::string_view transcript, std::span<const TranscriptionSegment> segments,
                    const std::optional<std::string>& question) {
    platform::Json document = platform::Json::object();
    document["transcript"] = std::string(transcript);
    platform::Json list = platform::Json::array();
    for (const TranscriptionSegment& segment : segments)
        list.push_back(segment.toJson());
    document["segments"] = std::move(list);
    if (question)
        document["question"] = *question;
    return platform::writeJson(document, {.pretty = false, .escapeSlashes = true});
}

} // namespace vellorquin::MeetingTranscriptEvidence
