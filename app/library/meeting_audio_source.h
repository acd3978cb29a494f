#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string_view>
#include <utility>

namespace vellorquin {

// What a meeting recording captures.
enum class MeetingAudioSource { microphone, system, mixed };

} // namespace vellorquin

template <> struct platform::EnumNames<vellorquin::MeetingAudioSource> {
    static constexpr std::array<std::pair<vellorquin::MeetingAudioSource, std::string_view>, 3> names{{
        {vellorquin::MeetingAudioSource::microphone, "microphone"},
        {vellorquin::MeetingAudioSource::system, "system"},
        {vellorquin::MeetingAudioSource::mixed, "mixed"},
    }};
};
