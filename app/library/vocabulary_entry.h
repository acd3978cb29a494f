#pragma once

#include "platform/json.h"
#include "platform/uuid.h"

#include <string>
#include <string_view>

namespace vellorquin {

// A custom vocabulary phrase; an empty replacement makes it a recognition hint only.
struct VocabularyEntry {
    platform::Uuid id = platform::Uuid::random();
    std::string phrase;
    std::string replacement;

    friend bool operator==(const VocabularyEntry&, const VocabularyEntry&) = default;

    // All three keys are required.
    static VocabularyEntry fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

} // namespace vellorquin
