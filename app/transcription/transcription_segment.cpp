#include "app/transcription/transcription_segment.h"

namespace vellorquin {

TranscriptionSegment TranscriptionSegment::fromJson(const platform::Json& json, std::string_view path) {
    platform::JsonObjectReader reader(json, path);
    return TranscriptionSegment{reader.required<double>("start"), reader.required<double>("end"),
                                reader.required<std::string>("text"),
                                reader.optional<std::string>("speaker")};
}

platform::Json TranscriptionSegment::toJson() const {
    platform::Json json = {{"start", start}, {"end", end}, {"text", text}};
    if (speaker)
        json["speaker"] = *speaker;
    return json;
}

} // namespace vellorquin
