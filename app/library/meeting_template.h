#pragma once

#include "platform/enum_names.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace vellorquin {

// The layout of meeting notes; the setting "meetingTemplate" stores its raw value.
enum class MeetingTemplate { summary, standup, interview, decisions };

// Every template, in the order the Meetings page offers them.
inline constexpr std::array<MeetingTemplate, 4> allMeetingTemplates = {
    MeetingTemplate::summary, MeetingTemplate::standup, MeetingTemplate::interview,
    MeetingTemplate::decisions};

// The name shown in the Meetings page picker.
std::string_view displayName(MeetingTemplate meetingTemplate);

// The full formatting instruction sent to the language model with the meeting transcript.
std::string instruction(MeetingTemplate meetingTemplate);

// The template a stored setting names; summary for any text that is not exactly one of the raw values.
MeetingTemplate meetingTemplateOrSummary(std::string_view rawValue);

} // namespace vellorquin

template <> struct platform::EnumNames<vellorquin::MeetingTemplate> {
    static constexpr std::array<std::pair<vellorquin::MeetingTemplate, std::string_view>, 4> names{{
        {vellorquin::MeetingTemplate::summary, "summary"},
        {vellorquin::MeetingTemplate::standup, "standup"},
        {vellorquin::MeetingTemplate::interview, "interview"},
        {vellorquin::MeetingTemplate::decisions, "decisions"},
    }};
};
