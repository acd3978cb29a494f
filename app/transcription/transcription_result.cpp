#include "app/transcription/transcription_result.h"

#include "platform/unicode.h"

#include <cmath>
#include <optional>

namespace vellorquin {
namespace {

std::string trimmedText(std::string_view text) {
    return std::string(platform::unicode::trimmed(text));
}

// A provider may send negative, reversed or (through overflowing literals) infinite times; such segments
// cannot be placed on the recording's time line.
bool plausibleTimes(double start, double end) {
    return std::isfinite(start) && std::isfinite(end) && start >= 0 && start <= end;
}

// The reply shapes below are decode-only: each declares toJson to satisfy platform::JsonObjectType, and
// none is ever encoded.
namespace cloud {

struct Segment {
    double start;
    double end;
    std::string text;
    std::optional<std::string> speaker;

    static Segment fromJson(const platform::Json& json, std::string_view path) {
        platform::JsonObjectReader reader(json, path);
        return Segment{reader.required<double>("start"), reader.required<double>("end"),
                       reader.required<std::string>("text"), reader.optional<std::string>("speaker")};
    }
    platform::Json toJson() const;
};

struct Response {
    std::string text;
    std::vector<Segment> segments; // none in "json" replies

    static Response fromJson(const platform::Json& json, std::string_view path) {
        platform::JsonObjectReader reader(json, path);
        return Response{reader.required<std::string>("text"),
                        reader.value<std::vector<Segment>>("segments", {})};
    }
    platform::Json toJson() const;
};

} // namespace cloud

namespace whisper {

struct Offset {
    double from; // milliseconds
    double to;

    static Offset fromJson(const platform::Json& json, std::string_view path) {
        platform::JsonObjectReader reader(json, path);
        return Offset{reader.required<double>("from"), reader.required<double>("to")};
    }
    platform::Json toJson() const;
};

struct Segment {
    Offset offsets;
    std::string text; // usually with a leading space

    static Segment fromJson(const platform::Json& json, std::string_view path) {
        platform::JsonObjectReader reader(json, path);
        return Segment{reader.required<Offset>("offsets"), reader.required<std::string>("text")};
    }
    platform::Json toJson() const;
};

struct Response {
    std::vector<Segment> transcription;

    static Response fromJson(const platform::Json& json, std::string_view path) {
        platform::JsonObjectReader reader(json, path);
        return Response{reader.required<std::vector<Segment>>("transcription")};
    }
    platform::Json toJson() const;
};

} // namespace whisper

} // namespace

TranscriptionResult TranscriptionResult::fromJson(const platform::Json& json, std::string_view path) {
    platform::JsonObjectReader reader(json, path);
    return TranscriptionResult{reader.required<std::string>("text"),
                               reader.required<std::vector<TranscriptionSegment>>("segments")};
}

platform::Json TranscriptionResult::toJson() const {
    return platform::Json{{"text", text}, {"segments", platform::encodeJson(segments)}};
}

TranscriptionResult TranscriptionResult::decodeCloud(std::string_view body) {
    const auto response = platform::decodeJson<cloud::Response>(platform::parseJson(body), "");
    TranscriptionResult result{trimmedText(response.text), {}};
    for (const auto& segment : response.segments) {
        if (!plausibleTimes(segment.start, segment.end))
            continue;
        result.segments.push_back({segment.start, segment.end, trimmedText(segment.text), segment.speaker});
    }
    return result;
}

TranscriptionResult TranscriptionResult::decodeWhisper(std::string_view contents) {
    const auto response = platform::decodeJson<whisper::Response>(platform::parseJson(contents), "");
    TranscriptionResult result;
    for (const auto& entry : response.transcription) {
        if (!plausibleTimes(entry.offsets.from, entry.offsets.to))
            continue;
        auto text = trimmedText(entry.text);
        // Empty texts still take part in the join, so two spaces can meet.
        if (!result.segments.empty())
            result.text += ' ';
        result.text += text;
        result.segments.push_back({entry.offsets.from / 1000, entry.offsets.to / 1000, std::move(text), {}});
    }
    return result;
}

} // namespace vellorquin
