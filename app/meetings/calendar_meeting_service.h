#pragma once

#include "platform/calendar.h"
#include "platform/date.h"
#include "platform/main_queue.h"
#include "platform/repeating_timer.h"
#include "platform/task.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// One upcoming event as offered to the user. Occurrences of a repeating event share the event identifier in
// `id` and differ by the start after the "-".
struct CalendarMeeting {
    std::string id; // the event identifier, "-", the start in seconds since 1970 ("1773147600.0")
    std::string title;
    platform::Date start;
    platform::Date end;
    std::string calendarName;
    std::optional<std::string> meetingURL;

    friend bool operator==(const CalendarMeeting&, const CalendarMeeting&) = default;
};

// Keeps a short list of the meetings that are running or about to start, from the user's calendars, while the
// meeting suggestions are shown: at most 30, earliest start first, refreshed on every calendar change and
// every minute while observing. The calendars are read off the main thread, and a newer refresh replaces a
// read still running. Asks for calendar access only when the user asks for it. Starts nothing. Main thread
// only.
class CalendarMeetingService {
public:
    static constexpr std::size_t kMaximumMeetings = 30;
    static constexpr double kLookBehindSeconds = 7200; // a meeting that began up to two hours ago
    static constexpr double kLookAheadSeconds = 86400;
    static constexpr auto kRefreshInterval = std::chrono::seconds(60);
    static constexpr int kTitleLimit = 200;
    static constexpr int kCalendarNameLimit = 100;

    static constexpr std::string_view kNotDeterminedText = "Connect Calendar to see upcoming meetings";
    static constexpr std::string_view kFullAccessText = "Calendar connected · upcoming 24 hours";
    static constexpr std::string_view kWriteOnlyText =
        "Reading upcoming meetings requires full Calendar access";
    static constexpr std::string_view kUnavailableText = "Calendar authorization is unavailable";
    static constexpr std::string_view kFailurePrefix = "Could not connect Calendar: ";
    static constexpr std::string_view kUntitledMeeting = "Meeting";
    static constexpr std::string_view kUntitledCalendar = "Calendar";
    // Zoom (two), Google Meet, Microsoft Teams (work or school, then personal), Webex, Whereby; in this
    // order.
    static constexpr std::array<std::string_view, 7> kMeetingDomains = {
        "zoom.us",        "zoom.com",  "meet.google.com", "teams.microsoft.com",
        "teams.live.com", "webex.com", "whereby.com"};

    // `clock` gives the current date (Date::now when empty).
    CalendarMeetingService(platform::MainQueue& queue, std::shared_ptr<platform::Calendar> calendar,
                           std::function<platform::Date()> clock = {});
    ~CalendarMeetingService();
    CalendarMeetingService(const CalendarMeetingService&) = delete;
    CalendarMeetingService& operator=(const CalendarMeetingService&) = delete;

    // The texts of the other two permission states, and of a refused request.
    static std::string restrictedText();
    static std::string deniedText();
    static std::string notGrantedMessage();

    const std::vector<CalendarMeeting>& upcoming() const { return upcoming_; }
    const std::string& authorizationText() const { return authorizationText_; }
    bool isRequesting() const { return isRequesting_; }
    const std::optional<std::string>& error() const { return error_; }
    bool isObserving() const { return changeToken_ != nullptr; }
    // The calendar's permission as it is now (the text above is from the last refresh).
    platform::CalendarAuthorization authorizationStatus() const { return calendar_->authorizationStatus(); }
    platform::MainQueue& queue() const { return queue_; }

    // Asks for full calendar access, then refreshes and observes when granted, or says why not. A call while
    // one is waiting returns at once.
    platform::Task<void> requestAccess();
    // The permission text at once, and the list for two hours before `now` to a day after it (empty without
    // full access): read in the background, it is assigned, and announced, when the read ends, even when
    // unchanged. A read that fails leaves the list as it was.
    void refresh(platform::Date now);
    // With full access: refreshes now and keeps the list current (calendar changes and a one-minute timer);
    // without it, only updates the permission text.
    void startObserving();
    // Ends the observation and any read still running, and empties the list; the permission text and the
    // error stay.
    void stopObserving();

    // The link when it is an http or https link to a meeting service's domain (or a subdomain of one) without
    // a user name or password; unchanged.
    static std::optional<std::string> meetingURL(const std::optional<std::string>& url);

    // Called after every change of the four values above.
    void setOnChange(std::function<void()> callback) { onChange_ = std::move(callback); }

private:
    void updateAuthorization();
    void changed() const;
    void endReading();

    platform::MainQueue& queue_;
    std::shared_ptr<platform::Calendar> calendar_;
    std::function<platform::Date()> clock_;
    std::vector<CalendarMeeting> upcoming_;
    std::string authorizationText_{kNotDeterminedText};
    bool isRequesting_ = false;
    std::optional<std::string> error_;
    std::shared_ptr<void> changeToken_;
    platform::RepeatingTimer refreshTimer_;
    std::function<void()> onChange_;
    // The read running; cancelled when a newer one replaces it and with the service, it hands nothing back.
    platform::TaskHandle<void> reading_;
};

} // namespace vellorquin
