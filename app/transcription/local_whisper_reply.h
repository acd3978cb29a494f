#pragma once

#include "platform/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// One word of the resident worker's reply. Times are seconds from the first sample of the window; the text
// is as the worker printed it, surrounding white space and punctuation included. All three keys are
// required, so one incomplete word makes its whole line undecodable.
struct LocalWhisperWord {
    double start = 0;
    double end = 0;
    std::string text;

    static LocalWhisperWord fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;

    bool operator==(const LocalWhisperWord&) const = default;
};

// One decoded line of the resident worker: its ready line, or its reply to one audio window. Every field
// is optional and an absent (or null) key leaves it empty; other keys are ignored.
struct LocalWhisperReply {
    std::optional<bool> ready{};                             // "ready": true only in the ready line
    std::optional<std::int64_t> protocol{};                  // "protocol": only in the ready line
    std::optional<std::vector<LocalWhisperWord>> segments{}; // "segments": the window's words
    std::optional<bool> silent{};                            // "silent": the window was near silence

    static LocalWhisperReply fromJson(const platform::Json& json, std::string_view path);

    // Decodes one line (without its line feed). Throws platform::JsonDecodeError when it is not valid
    // UTF-8 JSON or not of this shape.
    static LocalWhisperReply decode(std::string_view line);
};

} // namespace vellorquin
