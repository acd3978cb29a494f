#pragma once

#include "platform/json.h"
#include "platform/uuid.h"

namespace platform {
class JsonCursor;
class JsonTextWriter;
} // namespace platform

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
    // The same straight from and into the library's text, without a tree, for a long vocabulary: readJson
    // throws JsonCursor::Unsure wherever fromJson might read otherwise or fail; writeJson writes what
    // toJson's object writes.
    static VocabularyEntry readJson(platform::JsonCursor& cursor);
    void writeJson(platform::JsonTextWriter& writer) const;
};

} // namespace vellorquin
