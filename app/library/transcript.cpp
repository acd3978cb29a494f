#include "app/library/transcript.h"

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

} // namespace vellorquin
