#include "platform/x11/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <array>
#include <utility>

namespace platform::x11 {

std::optional<KeySym> keysymForKeyCode(std::uint32_t keyCode) {
    static constexpr std::array<std::pair<std::uint32_t, KeySym>, 51> kKeys{{
        {49, XK_space}, {36, XK_Return}, {48, XK_Tab}, {0, XK_a},   {11, XK_b},   {8, XK_c},    {2, XK_d},
        {14, XK_e},     {3, XK_f},       {5, XK_g},    {4, XK_h},   {34, XK_i},   {38, XK_j},   {40, XK_k},
        {37, XK_l},     {46, XK_m},      {45, XK_n},   {31, XK_o},  {35, XK_p},   {12, XK_q},   {15, XK_r},
        {1, XK_s},      {17, XK_t},      {32, XK_u},   {9, XK_v},   {13, XK_w},   {7, XK_x},    {16, XK_y},
        {6, XK_z},      {29, XK_0},      {18, XK_1},   {19, XK_2},  {20, XK_3},   {21, XK_4},   {23, XK_5},
        {22, XK_6},     {26, XK_7},      {28, XK_8},   {25, XK_9},  {122, XK_F1}, {120, XK_F2}, {99, XK_F3},
        {118, XK_F4},   {96, XK_F5},     {97, XK_F6},  {98, XK_F7}, {100, XK_F8}, {101, XK_F9}, {109, XK_F10},
        {103, XK_F11},  {111, XK_F12},
    }};
    for (const auto& [code, keysym] : kKeys) {
        if (code == keyCode)
            return keysym;
    }
    return std::nullopt;
}

ModifierMasks readModifierMasks(Display* display) {
    ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr)
        return masks;
    std::optional<unsigned> alt, super, numLock;
    // Rows 3 to 7 are Mod1 to Mod5; each row lists the keycodes that set that modifier.
    for (int row = 3; row < 8; ++row) {
        for (int column = 0; column < map->max_keypermod; ++column) {
            const KeyCode code = map->modifiermap[row * map->max_keypermod + column];
            if (code == 0)
                continue;
            const KeySym keysym = XkbKeycodeToKeysym(display, code, 0, 0);
            const unsigned mask = 1u << row;
            if ((keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L) && !alt)
                alt = mask;
            if ((keysym == XK_Super_L || keysym == XK_Super_R) && !super)
                super = mask;
            if (keysym == XK_Num_Lock && !numLock)
                numLock = mask;
        }
    }
    XFreeModifiermap(map);
    masks.alt = alt.value_or(Mod1Mask);
    masks.super = super.value_or(Mod4Mask);
    masks.numLock = numLock.value_or(0);
    return masks;
}

unsigned x11Modifiers(std::uint32_t modifiers, const ModifierMasks& masks, CommandKey command) {
    unsigned state = 0;
    if ((modifiers & 0x1000) != 0)
        state |= ControlMask;
    if ((modifiers & 0x0800) != 0)
        state |= masks.alt;
    if ((modifiers & 0x0200) != 0)
        state |= ShiftMask;
    if ((modifiers & 0x0100) != 0)
        state |= command == CommandKey::super ? masks.super : ControlMask;
    return state;
}

unsigned significantModifiers(unsigned state, const ModifierMasks& masks) {
    const unsigned all = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
    return state & all & ~(LockMask | masks.numLock);
}

} // namespace platform::x11
