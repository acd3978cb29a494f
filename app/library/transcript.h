#pragma once

#include "app/library/transcription_segment.h"
#include "platform/date.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class JsonCursor;
class JsonTextWriter;
} // namespace platform

namespace vellorquin {

// One entry of the transcript history.
struct Transcript {
    platform::Uuid id = platform::Uuid::random();
    platform::Date date;
    std::string title;
    std::string raw;     // recognised text before vocabulary, snippets and rewriting; empty while awaiting
    std::string text;    // the final text that was pasted or offered for copying
    std::string mode;    // name of the dictation mode used
    double duration = 0; // seconds
    std::optional<std::string> audioPath;                      // retained recording
    std::optional<std::vector<TranscriptionSegment>> segments; // absent when none were produced
    bool isMeeting = false;

    friend bool operator==(const Transcript&, const Transcript&) = default;

    // Every field but audioPath and segments is required; there are no defaults.
    static Transcript fromJson(const platform::Json& json, std::string_view path);
    // The same entry read straight from JSON text, for long histories; throws JsonCursor::Unsure where
    // fromJson would fail or where the text holds what this reading leaves to fromJson (a key given twice).
    static Transcript readJson(platform::JsonCursor& cursor);
    platform::Json toJson() const;
    // toJson() written straight into a document's text.
    void writeJson(platform::JsonTextWriter& writer) const;
};

} // namespace vellorquin
