#pragma once

#include "platform/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class JsonCursor;
class JsonTextWriter;
} // namespace platform

namespace vellorquin {

// One timed piece of a transcript, as stored in the history and sent with meeting evidence.
struct TranscriptionSegment {
    double start = 0; // seconds
    double end = 0;   // seconds
    std::string text;
    std::optional<std::string> speaker; // anonymous label, e.g. "Speaker 1"

    friend bool operator==(const TranscriptionSegment&, const TranscriptionSegment&) = default;

    // The identity in lists: start "-" end "-" speaker (empty when absent) "-" text, the times in their
    // shortest exact decimal form with ".0" kept on whole numbers. Equal segments share one identity.
    std::string id() const;

    static TranscriptionSegment fromJson(const platform::Json& json, std::string_view path);
    // The same segment read straight from JSON text; throws JsonCursor::Unsure as Transcript::readJson does.
    static TranscriptionSegment readJson(platform::JsonCursor& cursor);
    platform::Json toJson() const; // "speaker" only when a label is present
    void
    writeJson(platform::JsonTextWriter& writer) const; // toJson() written straight into a document's text
};

} // namespace vellorquin
