#include "app/library/transcript.h"

#include "platform/json_cursor.h"
#include "platform/json_text_writer.h"

namespace vellorquin {

Transcript Transcript::fromJson(const platform::Json& json, std::string_view path) {
    platform::JsonObjectReader reader(json, path);
    Transcript entry;
    entry.id = reader.required<platform::Uuid>("id");
    entry.date = reader.required<platform::Date>("date");
    entry.title = reader.required<std::string>("title");
    entry.raw = reader.required<std::string>("raw");
    entry.text = reader.required<std::string>("text");
    entry.mode = reader.required<std::string>("mode");
    entry.duration = reader.required<double>("duration");
    entry.audioPath = reader.optional<std::string>("audioPath");
    entry.segments = reader.optional<std::vector<TranscriptionSegment>>("segments");
    entry.isMeeting = reader.required<bool>("isMeeting");
    return entry;
}

Transcript Transcript::readJson(platform::JsonCursor& cursor) {
    enum : unsigned {
        kId = 1 << 0,
        kDate = 1 << 1,
        kTitle = 1 << 2,
        kRaw = 1 << 3,
        kText = 1 << 4,
        kMode = 1 << 5,
        kDuration = 1 << 6,
        kAudioPath = 1 << 7,
        kSegments = 1 << 8,
        kIsMeeting = 1 << 9,
    };
    platform::JsonKeysSeen seen;
    // Gathered first and put together at the end, so that no random id is drawn for an entry that has one.
    platform::Uuid id;
    double date = 0, duration = 0;
    std::string title, raw, text, mode;
    std::optional<std::string> audioPath;
    std::optional<std::vector<TranscriptionSegment>> segments;
    bool isMeeting = false;
    for (bool more = cursor.enterObject(); more; more = cursor.nextMember()) {
        const std::string_view key = cursor.key();
        if (key == "id") {
            seen.mark(kId);
            id = cursor.readUuid();
        } else if (key == "date") {
            seen.mark(kDate);
            date = cursor.readNumber();
        } else if (key == "title") {
            seen.mark(kTitle);
            title = cursor.readString();
        } else if (key == "raw") {
            seen.mark(kRaw);
            raw = cursor.readString();
        } else if (key == "text") {
            seen.mark(kText);
            text = cursor.readString();
        } else if (key == "mode") {
            seen.mark(kMode);
            mode = cursor.readString();
        } else if (key == "duration") {
            seen.mark(kDuration);
            duration = cursor.readNumber();
        } else if (key == "audioPath") {
            seen.mark(kAudioPath);
            if (!cursor.skipNull())
                audioPath = cursor.readString();
        } else if (key == "segments") {
            seen.mark(kSegments);
            if (!cursor.skipNull()) {
                segments.emplace();
                for (bool element = cursor.enterArray(); element; element = cursor.nextElement())
                    segments->push_back(TranscriptionSegment::readJson(cursor));
            }
        } else if (key == "isMeeting") {
            seen.mark(kIsMeeting);
            isMeeting = cursor.readBool();
        } else {
            cursor.skipValue();
        }
    }
    if (!seen.all(kId | kDate | kTitle | kRaw | kText | kMode | kDuration | kIsMeeting))
        throw platform::JsonCursor::Unsure{};
    return Transcript{.id = id,
                      .date = platform::Date{date},
                      .title = std::move(title),
                      .raw = std::move(raw),
                      .text = std::move(text),
                      .mode = std::move(mode),
                      .duration = duration,
                      .audioPath = std::move(audioPath),
                      .segments = std::move(segments),
                      .isMeeting = isMeeting};
}

platform::Json Transcript::toJson() const {
    platform::Json json = {{"id", id.string()},    {"date", date.sinceReference},
                           {"title", title},       {"raw", raw},
                           {"text", text},         {"mode", mode},
                           {"duration", duration}, {"isMeeting", isMeeting}};
    if (audioPath)
        json["audioPath"] = *audioPath;
    if (segments)
        json["segments"] = platform::encodeJson(*segments);
    return json;
}

// The keys in sorted order, as toJson's object holds them.
void Transcript::writeJson(platform::JsonTextWriter& writer) const {
    writer.beginObject();
    if (audioPath) {
        writer.key("audioPath");
        writer.text(*audioPath);
    }
    writer.key("date");
    writer.number(date.sinceReference);
    writer.key("duration");
    writer.number(duration);
    writer.key("id");
    writer.text(id.string());
    writer.key("isMeeting");
    writer.boolean(isMeeting);
    writer.key("mode");
    writer.text(mode);
    writer.key("raw");
    writer.text(raw);
    if (segments) {
        writer.key("segments");
        writer.beginArray();
        for (const auto& segment : *segments)
            segment.writeJson(writer);
        writer.endArray();
    }
    writer.key("text");
    writer.text(text);
    writer.key("title");
    writer.text(title);
    writer.endObject();
}

} // namespace vellorquin
