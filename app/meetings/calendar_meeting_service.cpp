#include "app/meetings/calendar_meeting_service.h"

#include "app/desktop/captured_context.h"
#include "app/desktop/mode_context_matcher.h"
#include "app/library/platform_words.h"
#include "engine/foundation/number_text.h"
#include "platform/url.h"

#include <algorithm>

namespace vellorquin {

CalendarMeetingService::CalendarMeetingService(platform::MainQueue& queue,
                                               std::shared_ptr<platform::Calendar> calendar,
                                               std::function<platform::Date()> clock)
    : queue_(queue), calendar_(std::move(calendar)),
      clock_(clock ? std::move(clock) : std::function<platform::Date()>(&platform::Date::now)) {}

CalendarMeetingService::~CalendarMeetingService() {
    refreshTimer_.invalidate();
}

std::string CalendarMeetingService::restrictedText() {
    return "Calendar access is restricted on " + std::string(platform_words::kThisMachine);
}

std::string CalendarMeetingService::deniedText() {
    return "Calendar access is off in " + std::string(platform_words::kSystemSettings);
}

std::string CalendarMeetingService::notGrantedMessage() {
    return "Calendar access was not granted. You can change this in " +
           std::string(platform_words::kCalendarAccessPlace) + ".";
}

void CalendarMeetingService::changed() const {
    if (onChange_)
        onChange_();
}

void CalendarMeetingService::updateAuthorization() {
    switch (calendar_->authorizationStatus()) {
    case platform::CalendarAuthorization::notDetermined:
        authorizationText_ = kNotDeterminedText;
        break;
    case platform::CalendarAuthorization::restricted:
        authorizationText_ = restrictedText();
        break;
    case platform::CalendarAuthorization::denied:
        authorizationText_ = deniedText();
        break;
    case platform::CalendarAuthorization::fullAccess:
        authorizationText_ = kFullAccessText;
        break;
    case platform::CalendarAuthorization::writeOnly:
        authorizationText_ = kWriteOnlyText;
        break;
    default:
        authorizationText_ = kUnavailableText;
        break;
    }
}

platform::Task<void> CalendarMeetingService::requestAccess() {
    if (isRequesting_)
        co_return;
    isRequesting_ = true;
    error_.reset();
    changed();
    bool granted = false;
    std::optional<std::string> failure;
    try {
        granted = co_await calendar_->requestFullAccess();
    } catch (const platform::CancellationError&) {
        isRequesting_ = false;
        changed();
        throw;
    } catch (const std::exception& caught) {
        failure = caught.what();
    }
    if (failure) {
        error_ = std::string(kFailurePrefix) + *failure;
        updateAuthorization();
    } else if (granted) {
        refresh(clock_());
        startObserving();
    } else {
        error_ = notGrantedMessage();
        refresh(clock_());
    }
    isRequesting_ = false;
    changed();
}

void CalendarMeetingService::refresh(platform::Date now) {
    updateAuthorization();
    if (calendar_->authorizationStatus() != platform::CalendarAuthorization::fullAccess) {
        upcoming_.clear();
        changed();
        return;
    }
    std::vector<platform::CalendarEvent> events =
        calendar_->events(now.adding(-kLookBehindSeconds), now.adding(kLookAheadSeconds));
    std::erase_if(
        events, [now](const platform::CalendarEvent& e) { return e.allDay || e.end <= now || e.cancelled; });
    std::stable_sort(
        events.begin(), events.end(),
        [](const platform::CalendarEvent& a, const platform::CalendarEvent& b) { return a.start < b.start; });
    if (events.size() > kMaximumMeetings)
        events.resize(kMaximumMeetings);
    std::vector<CalendarMeeting> meetings;
    meetings.reserve(events.size());
    for (const platform::CalendarEvent& e : events) {
        CalendarMeeting meeting;
        meeting.id = e.identifier + "-" + corvenna::number_text::shortest(e.start.unixSeconds());
        meeting.title =
            CapturedContext::sanitize(e.title, kTitleLimit).value_or(std::string(kUntitledMeeting));
        meeting.start = e.start;
        meeting.end = e.end;
        meeting.calendarName = CapturedContext::sanitize(e.calendarTitle, kCalendarNameLimit)
                                   .value_or(std::string(kUntitledCalendar));
        meeting.meetingURL = meetingURL(e.url);
        if (!meeting.meetingURL)
            meeting.meetingURL = meetingURL(e.location);
        meetings.push_back(std::move(meeting));
    }
    upcoming_ = std::move(meetings);
    changed();
}

void CalendarMeetingService::startObserving() {
    if (calendar_->authorizationStatus() != platform::CalendarAuthorization::fullAccess) {
        updateAuthorization();
        changed();
        return;
    }
    refresh(clock_());
    if (changeToken_)
        return;
    // Both end with stopObserving or with the service: the token's and the timer's calls never outlive it.
    changeToken_ = calendar_->observeChanges([this] { refresh(clock_()); });
    refreshTimer_ =
        platform::RepeatingTimer::schedule(queue_, kRefreshInterval, [this] { refresh(clock_()); });
}

void CalendarMeetingService::stopObserving() {
    changeToken_.reset();
    refreshTimer_.invalidate();
    refreshTimer_ = {};
    upcoming_.clear();
    changed();
}

std::optional<std::string> CalendarMeetingService::meetingURL(const std::optional<std::string>& url) {
    if (!url)
        return std::nullopt;
    const std::optional<platform::Url> parsed = platform::Url::parse(*url);
    if (!parsed)
        return std::nullopt;
    const std::optional<std::string> host = ModeContextMatcher::host(url);
    if (!host)
        return std::nullopt;
    const bool known =
        std::any_of(kMeetingDomains.begin(), kMeetingDomains.end(), [&host](std::string_view domain) {
            return *host == domain || (host->size() > domain.size() && host->ends_with(domain) &&
                                       (*host)[host->size() - domain.size() - 1] == '.');
        });
    if (!known || parsed->user || parsed->password)
        return std::nullopt;
    return url;
}

} // namespace vellorquin
