#include "app/library/transcription_segment.h"

#include "platform/json_cursor.h"
#include "platform/json_text_writer.h"

#include <charconv>

namespace vellorquin {
namespace {

// "1.5", "0.0", "12.0", "1e+16": the shortest text that reads back to the same value.
std::string timeText(double seconds) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, result.ptr);
    if (text.find_first_not_of("-0123456789") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

std::string TranscriptionSegment::id() const {
    return timeText(start) + "-" + timeText(end) + "-" + speaker.value_or("") + "-" + text;
}

TranscriptionSegment TranscriptionSegment::fromJson(const platform::Json& json, std::string_view path) {
    platform::JsonObjectReader reader(json, path);
    return TranscriptionSegment{reader.required<double>("start"), reader.required<double>("end"),
                                reader.required<std::string>("text"),
                                reader.optional<std::string>("speaker")};
}

TranscriptionSegment TranscriptionSegment::readJson(platform::JsonCursor& cursor) {
    enum : unsigned { kStart = 1, kEnd = 2, kText = 4, kSpeaker = 8 };
    platform::JsonKeysSeen seen;
    TranscriptionSegment segment;
    for (bool more = cursor.enterObject(); more; more = cursor.nextMember()) {
        const std::string_view key = cursor.key();
        if (key == "start") {
            seen.mark(kStart);
            segment.start = cursor.readNumber();
        } else if (key == "end") {
            seen.mark(kEnd);
            segment.end = cursor.readNumber();
        } else if (key == "text") {
            seen.mark(kText);
            segment.text = cursor.readString();
        } else if (key == "speaker") {
            seen.mark(kSpeaker);
            if (!cursor.skipNull())
                segment.speaker = cursor.readString();
        } else {
            cursor.skipValue();
        }
    }
    if (!seen.all(kStart | kEnd | kText))
        throw platform::JsonCursor::Unsure{};
    return segment;
}

platform::Json TranscriptionSegment::toJson() const {
    platform::Json json = {{"start", start}, {"end", end}, {"text", text}};
    if (speaker)
        json["speaker"] = *speaker;
    return json;
}

// The keys in sorted order, as toJson's object holds them.
void TranscriptionSegment::writeJson(platform::JsonTextWriter& writer) const {
    writer.beginObject();
    writer.key("end");
    writer.number(end);
    if (speaker) {
        writer.key("speaker");
        writer.text(*speaker);
    }
    writer.key("start");
    writer.number(start);
    writer.key("text");
    writer.text(text);
    writer.endObject();
}

} // namespace vellorquin
