#pragma once

#include "platform/date.h"

#include <optional>
#include <string>

namespace platform {

// One occurrence of an event: a repeating event gives one per occurrence, all with the same identifier.
struct CalendarEvent {
    std::string identifier;
    std::optional<std::string> title;
    Date start;
    Date end;
    bool allDay = false;
    bool cancelled = false;
    std::optional<std::string> url;      // the event's own link field
    std::optional<std::string> location; // as written
    std::optional<std::string> calendarTitle;

    friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

} // namespace platform
