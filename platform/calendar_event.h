#pragma once

#include "platform/date.h"

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// What every occurrence of one event shows, kept once however often a repeating event occurs.
struct CalendarEventDetails {
    std::string identifier;
    std::optional<std::string> title;
    std::optional<std::string> url;      // the event's own link field
    std::optional<std::string> location; // as written
    std::optional<std::string> calendarTitle;

    friend bool operator==(const CalendarEventDetails&, const CalendarEventDetails&) = default;
};

// One occurrence of an event: a repeating event gives one per occurrence, all sharing the event's details.
struct CalendarEvent {
    std::shared_ptr<const CalendarEventDetails> details = std::make_shared<const CalendarEventDetails>();
    Date start;
    Date end;
    bool allDay = false;
    bool cancelled = false;

    // Occurrences with equal details are equal, whether they share them or not.
    friend bool operator==(const CalendarEvent& a, const CalendarEvent& b) {
        return *a.details == *b.details && a.start == b.start && a.end == b.end && a.allDay == b.allDay &&
               a.cancelled == b.cancelled;
    }
};

// What one read of the calendars asks for: the occurrences that overlap [start, end) and that `accepts`
// accepts (every one when it is empty), at most `limit` of them: the earliest starts, equal starts in the
// calendars' order. `accepts` is called on the thread that reads, so it uses nothing but its own captures.
struct EventQuery {
    Date start;
    Date end;
    std::function<bool(const CalendarEvent&)> accepts = nullptr;
    std::size_t limit = std::numeric_limits<std::size_t>::max();
};

} // namespace platform
