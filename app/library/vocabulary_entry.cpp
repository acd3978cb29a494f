#include "app/library/vocabulary_entry.h"

#include "platform/json_cursor.h"
#include "platform/json_text_writer.h"

namespace vellorquin {

VocabularyEntry VocabularyEntry::fromJson(const platform::Json& json, std::string_view path) {
    platform::JsonObjectReader reader(json, path);
    return VocabularyEntry{reader.required<platform::Uuid>("id"), reader.required<std::string>("phrase"),
                           reader.required<std::string>("replacement")};
}

platform::Json VocabularyEntry::toJson() const {
    return {{"id", id.string()}, {"phrase", phrase}, {"replacement", replacement}};
}

VocabularyEntry VocabularyEntry::readJson(platform::JsonCursor& cursor) {
    enum : unsigned { kId = 1 << 0, kPhrase = 1 << 1, kReplacement = 1 << 2 };
    platform::JsonKeysSeen seen;
    VocabularyEntry entry{.id = platform::Uuid(), .phrase = {}, .replacement = {}}; // no random id drawn
    for (bool more = cursor.enterObject(); more; more = cursor.nextMember()) {
        const std::string_view key = cursor.key();
        if (key == "id") {
            seen.mark(kId);
            entry.id = cursor.readUuid();
        } else if (key == "phrase") {
            seen.mark(kPhrase);
            entry.phrase = cursor.readString();
        } else if (key == "replacement") {
            seen.mark(kReplacement);
            entry.replacement = cursor.readString();
        } else {
            cursor.skipValue();
        }
    }
    if (!seen.all(kId | kPhrase | kReplacement))
        throw platform::JsonCursor::Unsure{};
    return entry;
}

// The keys in sorted order, as toJson's object holds them.
void VocabularyEntry::writeJson(platform::JsonTextWriter& writer) const {
    writer.beginObject();
    writer.key("id");
    writer.text(id.string());
    writer.key("phrase");
    writer.text(phrase);
    writer.key("replacement");
    writer.text(replacement);
    writer.endObject();
}

} // namespace vellorquin
