#pragma once

#include "platform/calendar_event.h"
#include "platform/date.h"
#include "platform/task.h"

#include <functional>
#include <memory>
#include <vector>

// The user's calendars, read-only: upcoming events and a notification when they change.
namespace platform {

// Whether the calendars may be read, with the raw values the interface shows ("any other value" is
// unavailable).
enum class CalendarAuthorization {
    notDetermined = 0, // nothing granted yet
    restricted = 1,
    denied = 2,
    fullAccess = 3,
    writeOnly = 4,
    unavailable = 5, // what was granted can no longer be read
};

// Main thread only.
class Calendar {
public:
    virtual ~Calendar() = default;

    virtual CalendarAuthorization authorizationStatus() = 0;
    // Asks the user for access to every event; true when granted, false when refused. Throws Error when the
    // answer cannot be kept.
    virtual Task<bool> requestFullAccess() = 0;
    // The events that `query` asks for, in the order of the calendars' files; none without full access. The
    // calendars are read off the main thread; cancelling the task ends the read early.
    virtual Task<std::vector<CalendarEvent>> events(EventQuery query) = 0;
    // Calls `changed` on the main thread after the calendars changed, for as long as the returned token is
    // held; the token may outlive the calendar.
    virtual std::shared_ptr<void> observeChanges(std::function<void()> changed) = 0;
};

} // namespace platform
