#pragma once

#include "app/library/transcription_segment.h"
#include "platform/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// What one transcription of a saved file produced: the whole text and its timed segments.
struct TranscriptionResult {
    std::string text;
    // In reply order as decoded, in time order after merging; may be empty even when text is not.
    std::vector<TranscriptionSegment> segments;

    friend bool operator==(const TranscriptionResult&, const TranscriptionResult&) = default;

    // Both keys are required.
    static TranscriptionResult fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;

    // Reads one cloud provider reply ("json", "verbose_json" or "diarized_json"). Throws
    // platform::JsonDecodeError for malformed JSON, a missing required key or a value of the wrong type.
    // Segments with impossible times are dropped.
    static TranscriptionResult decodeCloud(std::string_view body);

    // Reads the JSON output file of the whisper.cpp command-line tool for one chunk; throws as decodeCloud.
    static TranscriptionResult decodeWhisper(std::string_view contents);
};

} // namespace vellorquin
