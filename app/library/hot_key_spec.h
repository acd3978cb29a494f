#pragma once

#include "platform/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

struct DictationMode;

// A stored global shortcut: a virtual key code and a mask of hot-key modifier bits. The numbering is the one
// the library has always stored (and syncs between computers); the desktop layer maps it to X11 keys.
struct HotKeySpec {
    static constexpr std::uint32_t kCommand = 0x0100; // Super in global shortcuts
    static constexpr std::uint32_t kShift = 0x0200;
    static constexpr std::uint32_t kOption = 0x0800; // Alt
    static constexpr std::uint32_t kControl = 0x1000;

    // Every bit a shortcut may carry, and the bits of which at least one must be set (Shift alone is not
    // enough: it would take a key away from typing).
    static constexpr std::uint32_t kSupportedModifiers = kControl | kOption | kShift | kCommand;
    static constexpr std::uint32_t kRequiredModifiers = kControl | kOption | kCommand;

    static constexpr std::uint32_t kSpaceKey = 49;
    static constexpr std::uint32_t kKKey = 40;

    struct KeyChoice {
        std::string_view label;
        std::uint32_t keyCode;
    };
    // The keys a shortcut may use, in the order the key picker offers them; also the source of key labels.
    static const std::array<KeyChoice, 51> keyChoices;

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    friend bool operator==(const HotKeySpec&, const HotKeySpec&) = default;

    // The modifier words (Ctrl, Alt, Shift, Super, in that order) and the key label, joined with "+";
    // a key outside keyChoices is shown as "Key " and its code.
    std::string displayName() const;

    // The first problem of a set of shortcuts, as a sentence naming the shortcut; none when every one is
    // usable and no two are the same. The fixed shortcuts are checked first, then each mode's in list order.
    static std::optional<std::string> validationError(const HotKeySpec& toggle, const HotKeySpec& hold,
                                                      const std::vector<DictationMode>& modes,
                                                      const std::optional<HotKeySpec>& switcher,
                                                      const HotKeySpec& workflow);

    static HotKeySpec fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

} // namespace vellorquin

template <> struct std::hash<vellorquin::HotKeySpec> {
    std::size_t operator()(const vellorquin::HotKeySpec& spec) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t{spec.keyCode} << 32) | spec.modifiers);
    }
};
