#include "app/meetings/calendar_meeting_service.h"

#include "app/desktop/captured_context.h"
#include "app/desktop/mode_context_matcher.h"
#include "app/library/platform_words.h"
#include "engine/foundation/number_text.h"
#include "platform/url.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace vellorquin {
namespace {

// Whether an event may be offered at `now`: timed, not cancelled, and not yet over.
bool offerable(const platform::CalendarEvent& event, platform::Date now) {
    return !event.allDay && event.end > now && !event.cancelled;
}

// The meetings to offer at `now`: the first of the offerable events by start (equal starts in the calendar's
// order). The texts of an event are cleaned once for all its occurrences: they may be megabytes long.
std::vector<CalendarMeeting> meetingsOf(std::vector<platform::CalendarEvent> events, platform::Date now) {
    std::erase_if(events, [now](const platform::CalendarEvent& e) { return !offerable(e, now); });
    std::stable_sort(
        events.begin(), events.end(),
        [](const platform::CalendarEvent& a, const platform::CalendarEvent& b) { return a.start < b.start; });
    if (events.size() > CalendarMeetingService::kMaximumMeetings)
        events.resize(CalendarMeetingService::kMaximumMeetings);
    using Texts = std::tuple<std::string, std::string, std::optional<std::string>>; // title, calendar, link
    std::map<const platform::CalendarEventDetails*, Texts> cleaned;
    std::vector<CalendarMeeting> meetings;
    meetings.reserve(events.size());
    for (const platform::CalendarEvent& e : events) {
        const platform::CalendarEventDetails& details = *e.details;
        auto texts = cleaned.find(&details);
        if (texts == cleaned.end()) {
            std::optional<std::string> link = CalendarMeetingService::meetingURL(details.url);
            if (!link)
                link = CalendarMeetingService::meetingURL(details.location);
            texts = cleaned
                        .emplace(&details,
                                 Texts{CapturedContext::sanitize(details.title,
                                                                 CalendarMeetingService::kTitleLimit)
                                           .value_or(std::string(CalendarMeetingService::kUntitledMeeting)),
                                       CapturedContext::sanitize(details.calendarTitle,
                                                                 CalendarMeetingService::kCalendarNameLimit)
                                           .value_or(std::string(CalendarMeetingService::kUntitledCalendar)),
                                       std::move(link)})
                        .first;
        }
        CalendarMeeting meeting;
        meeting.id = details.identifier + "-" + corvenna::number_text::shortest(e.start.unixSeconds());
        std::tie(meeting.title, meeting.calendarName, meeting.meetingURL) = texts->second;
        meeting.start = e.start;
        meeting.end = e.end;
        meetings.push_back(std::move(meeting));
    }
    return meetings;
}

// How many bytes of text the events carry, counting each event's texts once.
std::size_t textBytes(const std::vector<platform::CalendarEvent>& events) {
    std::set<const platform::CalendarEventDetails*> counted;
    std::size_t bytes = 0;
    for (const platform::CalendarEvent& e : events) {
        const platform::CalendarEventDetails& details = *e.details;
        if (!counted.insert(&details).second)
            continue;
        for (const std::optional<std::string>* text :
             {&details.title, &details.url, &details.location, &details.calendarTitle})
            bytes += *text ? (*text)->size() : 0;
    }
    return bytes;
}

// Texts of more bytes than this are cleaned off the main thread: walking the characters of megabytes takes a
// good part of a second.
constexpr std::size_t kLongTexts = 64 * 1024;

// Reads the calendar around `now` and hands the meetings to `deliver` unless the read was cancelled by then.
// It owns what it reads, since it may outlive the service, and asks only for as many meetings as are offered.
platform::Task<void> readMeetings(std::shared_ptr<platform::Calendar> calendar, platform::Date now,
                                  std::function<void(std::vector<CalendarMeeting>)> deliver) {
    platform::EventQuery query;
    query.start = now.adding(-CalendarMeetingService::kLookBehindSeconds);
    query.end = now.adding(CalendarMeetingService::kLookAheadSeconds);
    query.accepts = [now](const platform::CalendarEvent& e) { return offerable(e, now); };
    query.limit = CalendarMeetingService::kMaximumMeetings;
    std::vector<platform::CalendarEvent> events = co_await calendar->events(std::move(query));
    std::vector<CalendarMeeting> meetings;
    if (textBytes(events) <= kLongTexts) {
        meetings = meetingsOf(std::move(events), now);
    } else {
        auto clean = platform::background(
            [events = std::move(events), now]() mutable { return meetingsOf(std::move(events), now); });
        meetings = co_await std::move(clean);
    }
    // A read cancelled before it started may come this far without a suspension point, which checks that.
    co_await platform::checkCancellation();
    deliver(std::move(meetings));
}

} // namespace

CalendarMeetingService::CalendarMeetingService(platform::MainQueue& queue,
                                               std::shared_ptr<platform::Calendar> calendar,
                                               std::function<platform::Date()> clock)
    : queue_(queue), calendar_(std::move(calendar)),
      clock_(clock ? std::move(clock) : std::function<platform::Date()>(&platform::Date::now)) {}

CalendarMeetingService::~CalendarMeetingService() {
    refreshTimer_.invalidate();
    endReading();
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
    endReading();
    if (calendar_->authorizationStatus() != platform::CalendarAuthorization::fullAccess) {
        upcoming_.clear();
        changed();
        return;
    }
    // A read replaced by a newer one or outliving the service is cancelled first (endReading), so the service
    // is there whenever a read delivers; the read itself may start after the service has ended.
    reading_ = platform::spawn(queue_, [this, calendar = calendar_, now] {
        return readMeetings(calendar, now, [this](std::vector<CalendarMeeting> meetings) {
            upcoming_ = std::move(meetings);
            changed();
        });
    });
}

void CalendarMeetingService::endReading() {
    reading_.cancel();
    reading_ = {};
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
    endReading();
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
