#include "app/library/text_snippet.h"

namespace vellorquin {

TextSnippet TextSnippet::fromJson(const platform::Json& json, std::string_view path) {
    platform::JsonObjectReader reader(json, path);
    return TextSnippet{reader.required<platform::Uuid>("id"), reader.required<std::string>("trigger"),
                       reader.required<std::string>("text")};
}

platform::Json TextSnippet::toJson() const {
    return {{"id", id.string()}, {"trigger", trigger}, {"text", text}};
}

} // namespace vellorquin
