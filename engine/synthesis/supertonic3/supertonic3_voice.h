#pragma once

#include "platform/enum_names.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvenna {

// The ten preset voices; each is a voice-style file "voice_styles/<raw value>.json" of the repository.
enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

namespace Supertonic3Voices {
inline constexpr std::array<Supertonic3Voice, 10> allCases{
    Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3, Supertonic3Voice::f4,
    Supertonic3Voice::f5, Supertonic3Voice::m1, Supertonic3Voice::m2, Supertonic3Voice::m3,
    Supertonic3Voice::m4, Supertonic3Voice::m5};
inline constexpr Supertonic3Voice defaultVoice = Supertonic3Voice::m1;

std::string_view rawValue(Supertonic3Voice voice); // "F1" ... "M5"
// Exact, case-sensitive raw value.
std::optional<Supertonic3Voice> fromRawValue(std::string_view text);
// The name upper-cased first ("m1" gives m1); surrounding spaces are not removed.
std::optional<Supertonic3Voice> fromName(std::string_view name);
// "voice_styles/<raw value>.json"
std::string fileName(Supertonic3Voice voice);
} // namespace Supertonic3Voices

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::Supertonic3Voice> {
    static constexpr std::array<std::pair<corvenna::Supertonic3Voice, std::string_view>, 10> names{{
        {corvenna::Supertonic3Voice::f1, "F1"},
        {corvenna::Supertonic3Voice::f2, "F2"},
        {corvenna::Supertonic3Voice::f3, "F3"},
        {corvenna::Supertonic3Voice::f4, "F4"},
        {corvenna::Supertonic3Voice::f5, "F5"},
        {corvenna::Supertonic3Voice::m1, "M1"},
        {corvenna::Supertonic3Voice::m2, "M2"},
        {corvenna::Supertonic3Voice::m3, "M3"},
        {corvenna::Supertonic3Voice::m4, "M4"},
        {corvenna::Supertonic3Voice::m5, "M5"},
    }};
};
