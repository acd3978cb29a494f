#pragma once

#include "platform/json.h"
#include "platform/uuid.h"

#include <string>
#include <string_view>

namespace vellorquin {

// A spoken trigger and the text that takes its place.
struct TextSnippet {
    platform::Uuid id = platform::Uuid::random();
    std::string trigger;
    std::string text; // may hold line breaks

    friend bool operator==(const TextSnippet&, const TextSnippet&) = default;

    // Strict: all three keys are required.
    static TextSnippet fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

} // namespace vellorquin
