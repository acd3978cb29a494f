#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <optional>

namespace platform::x11 {

// Stored shortcuts keep the key codes and modifier bits the library has always synced between computers
// (49 is Space; 0x1000 Control, 0x0800 Option, 0x0200 Shift, 0x0100 Command). These map them to X11.

// The keysym of a stored key code: the 51 keys a shortcut may use (letters as their lower-case keysyms).
std::optional<KeySym> keysymForKeyCode(std::uint32_t keyCode);

// Where the server's modifier map puts Alt, Super and Num Lock (Num Lock 0 when no modifier carries it).
struct ModifierMasks {
    unsigned alt = Mod1Mask;
    unsigned super = Mod4Mask;
    unsigned numLock = Mod2Mask;
    friend bool operator==(const ModifierMasks&, const ModifierMasks&) = default;
};
ModifierMasks readModifierMasks(Display* display);

// What the stored Command bit stands for: Super in global shortcuts, Control in the shortcuts of the
// application's own windows and panels.
enum class CommandKey { super, control };

// The X11 modifier state of stored modifier bits; bits outside the four are left out.
unsigned x11Modifiers(std::uint32_t modifiers, const ModifierMasks& masks, CommandKey command);

// The modifier bits that identify a shortcut in an event's state: Shift, Control and Mod1 to Mod5 without
// Caps Lock and Num Lock, so the lock keys never change what a combination means.
unsigned significantModifiers(unsigned state, const ModifierMasks& masks);

} // namespace platform::x11
