#include "app/library/vocabulary_entry.h"

namespace vellorquin {

VocabularyEntry VocabularyEntry::fromJson(const platform::Json& json, std::string_view path) {
    platform::JsonObjectReader reader(json, path);
    return VocabularyEntry{reader.required<platform::Uuid>("id"), reader.required<std::string>("phrase"),
                           reader.required<std::string>("replacement")};
}

platform::Json VocabularyEntry::toJson() const {
    return {{"id", id.string()}, {"phrase", phrase}, {"replacement", replacement}};
}

} // namespace vellorquin
