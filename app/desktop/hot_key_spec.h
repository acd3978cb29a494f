#pragma once

#include "platform/json.h"

#include <cstdint>
#include <string_view>

namespace vellorquin {

// A stored global shortcut: a virtual key code and a mask of hot-key modifier bits. The numbering is the one
// the library has always stored (and syncs between computers); the desktop layer maps it to X11 keys.
struct HotKeySpec {
    static constexpr std::uint32_t kCommand = 0x0100; // Super in global shortcuts
    static constexpr std::uint32_t kShift = 0x0200;
    static constexpr std::uint32_t kOption = 0x0800; // Alt
    static constexpr std::uint32_t kControl = 0x1000;

    static constexpr std::uint32_t kSpaceKey = 49;
    static constexpr std::uint32_t kKKey = 40;

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    friend bool operator==(const HotKeySpec&, const HotKeySpec&) = default;

    static HotKeySpec fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

} // namespace vellorquin
