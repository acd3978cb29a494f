#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string_view>
#include <utility>

namespace vellorquin {

// The look of the recording indicator.
enum class RecordingOverlayStyle { classic, mini, none };

// Whether the recording mouse button toggles a capture or records while held.
enum class MouseRecordingBehavior { toggle, hold };

} // namespace vellorquin

template <> struct platform::EnumNames<vellorquin::RecordingOverlayStyle> {
    static constexpr std::array<std::pair<vellorquin::RecordingOverlayStyle, std::string_view>, 3> names{{
        {vellorquin::RecordingOverlayStyle::classic, "classic"},
        {vellorquin::RecordingOverlayStyle::mini, "mini"},
        {vellorquin::RecordingOverlayStyle::none, "none"},
    }};
};

template <> struct platform::EnumNames<vellorquin::MouseRecordingBehavior> {
    static constexpr std::array<std::pair<vellorquin::MouseRecordingBehavior, std::string_view>, 2> names{{
        {vellorquin::MouseRecordingBehavior::toggle, "toggle"},
        {vellorquin::MouseRecordingBehavior::hold, "hold"},
    }};
};
