#include "app/transcription/local_whisper_reply.h"

namespace vellorquin {

using platform::Json;
using platform::JsonObjectReader;

LocalWhisperWord LocalWhisperWord::fromJson(const Json& json, std::string_view path) {
    const JsonObjectReader reader(json, path);
    return {.start = reader.required<double>("start"),
            .end = reader.required<double>("end"),
            .text = reader.required<std::string>("text")};
}

Json LocalWhisperWord::toJson() const {
    return Json{{"start", start}, {"end", end}, {"text", text}};
}

LocalWhisperReply LocalWhisperReply::fromJson(const Json& json, std::string_view path) {
    const JsonObjectReader reader(json, path);
    return {.ready = reader.optional<bool>("ready"),
            .protocol = reader.optional<std::int64_t>("protocol"),
            .segments = reader.optional<std::vector<LocalWhisperWord>>("segments"),
            .silent = reader.optional<bool>("silent")};
}

LocalWhisperReply LocalWhisperReply::decode(std::string_view line) {
    return fromJson(platform::parseJson(line), "");
}

} // namespace vellorquin
