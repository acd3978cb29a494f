#include "app/desktop/hot_key_spec.h"

namespace vellorquin {

HotKeySpec HotKeySpec::fromJson(const platform::Json& json, std::string_view path) {
    platform::JsonObjectReader reader(json, path);
    return HotKeySpec{reader.required<std::uint32_t>("keyCode"), reader.required<std::uint32_t>("modifiers")};
}

platform::Json HotKeySpec::toJson() const {
    return {{"keyCode", keyCode}, {"modifiers", modifiers}};
}

} // namespace vellorquin
