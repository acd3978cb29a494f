#include "app/meetings/calendar_meeting_service.h"
#include "platform/icalendar_folder_calendar.h"
#include "platform/log_sinks.h"
#include "testing/eventually.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/platform/scripted_calendar.h"
#include "testing/platform/scripted_file_chooser.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using platform::CalendarAuthorization;
using platform::Date;
using testing_support::eventually;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr double kNow = 1773144000; // 2026-03-10 12:00:00 UTC

// "20260310T120000Z" for kNow + offset seconds.
std::string utc(double offset) {
    const std::time_t t = static_cast<std::time_t>(kNow + offset);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &parts);
    return buffer;
}

std::string event(const std::string& uid, double start, double end, const std::string& more = "") {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260301T000000Z\r\nDTSTART:" + utc(start) +
           "\r\nDTEND:" + utc(end) + "\r\n" + more + "END:VEVENT\r\n";
}

std::string calendar(const std::string& events, const std::string& head = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Lumaret tests//EN\r\n" + head + events +
           "END:VCALENDAR\r\n";
}

// The service over a private calendar folder that the user has chosen, on a virtual clock at kNow.
class CalendarMeetingServiceTest : public ::testing::Test {
protected:
    CalendarMeetingServiceTest() {
        std::filesystem::create_directories(folder);
        service.setOnChange([this] { ++changes; });
    }

    void put(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((folder / name).parent_path());
        writeFile(folder / name, text);
    }
    void connect() {
        chooser->answerOpen(folder);
        request();
        ASSERT_TRUE(queue.runUntilIdle()) << "the reads it began";
    }
    void refreshNow() {
        service.refresh(Date::fromUnixSeconds(kNow));
        ASSERT_TRUE(queue.runUntilIdle());
    }
    void request() {
        auto handle = platform::spawn(queue, [this] { return service.requestAccess(); });
        ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
        handle.result();
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> result;
        for (const CalendarMeeting& m : service.upcoming())
            result.push_back(m.id);
        return result;
    }
    const CalendarMeeting& only() const {
        EXPECT_EQ(service.upcoming().size(), 1u);
        return service.upcoming().front();
    }
    // The start part of an id: whole seconds since 1970 with ".0".
    static std::string key(double offset) {
        return std::to_string(static_cast<long long>(kNow + offset)) + ".0";
    }

    TempDir dir;
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    std::filesystem::path folder = dir / "calendars";
    platform::ManualMainQueue queue;
    std::shared_ptr<platform::ScriptedFileChooser> chooser =
        std::make_shared<platform::ScriptedFileChooser>();
    std::shared_ptr<platform::ICalendarFolderCalendar> store =
        std::make_shared<platform::ICalendarFolderCalendar>(
            queue, std::make_shared<platform::UserDefaults>(dir / "defaults.json"), chooser,
            std::string("UTC"));
    CalendarMeetingService service{queue, store, [] { return Date::fromUnixSeconds(kNow); }};
    int changes = 0;
};

TEST_F(CalendarMeetingServiceTest, StartsWithoutTouchingTheCalendar) {
    EXPECT_TRUE(service.upcoming().empty());
    EXPECT_EQ(service.authorizationText(), "Connect Calendar to see upcoming meetings");
    EXPECT_FALSE(service.isRequesting());
    EXPECT_EQ(service.error(), std::nullopt);
    EXPECT_TRUE(chooser->openRequests().empty());
}

TEST_F(CalendarMeetingServiceTest, ConnectingListsTheUpcomingMeetingsAndObserves) {
    put("work.ics",
        calendar(event("review", 3600, 5400, "SUMMARY:Design review\r\n"), "X-WR-CALNAME:Work\r\n"));
    connect();
    EXPECT_EQ(service.authorizationText(), "Calendar connected · upcoming 24 hours");
    EXPECT_EQ(service.error(), std::nullopt);
    EXPECT_FALSE(service.isRequesting());
    EXPECT_TRUE(service.isObserving());
    const CalendarMeeting expected{"review-" + key(3600),
                                   "Design review",
                                   Date::fromUnixSeconds(kNow + 3600),
                                   Date::fromUnixSeconds(kNow + 5400),
                                   "Work",
                                   std::nullopt};
    EXPECT_EQ(only(), expected);
}

TEST_F(CalendarMeetingServiceTest, WhichEventsAreListedAndInWhatOrder) {
    std::string events;
    events += event("instant-now", 0, 0);
    events += "BEGIN:VEVENT\r\nUID:holiday\r\nDTSTART;VALUE=DATE:20260310\r\nEND:VEVENT\r\n";
    events += event("ended", -3600, -1);
    events += event("running", -90 * 60, 30 * 60);
    events += event("cancelled", 600, 1200, "STATUS:CANCELLED\r\n");
    events +=
        event("declined", 1200, 1800,
              "ATTENDEE;PARTSTAT=DECLINED:mailto:me@example.com\r\nORGANIZER:mailto:boss@example.com\r\n");
    events += event("same-start-b", 2400, 3000);
    events += event("same-start-a", 2400, 3000);
    events += event("too-late", 86400 + 60, 86400 + 600);
    put("a.ics", calendar(events));
    connect();
    // An instant at now has ended (its end is not later than now); a DATE start is all day.
    EXPECT_EQ(ids(), (std::vector<std::string>{"running-" + key(-90 * 60), "declined-" + key(1200),
                                               "same-start-b-" + key(2400), "same-start-a-" + key(2400)}));
}

TEST_F(CalendarMeetingServiceTest, ThirtyOneMeetingsGiveTheThirtyEarliest) {
    std::string events;
    for (int i = 31; i >= 1; --i) // latest first in the file
        events += event("m" + std::to_string(i), i * 60, i * 60 + 300);
    put("a.ics", calendar(events));
    connect();
    ASSERT_EQ(service.upcoming().size(), 30u);
    EXPECT_EQ(service.upcoming().front().id, "m1-" + key(60));
    EXPECT_EQ(service.upcoming().back().id, "m30-" + key(1800));
}

TEST_F(CalendarMeetingServiceTest, OccurrencesOfARepeatingEventDifferAfterTheDash) {
    put("a.ics",
        calendar("BEGIN:VEVENT\r\nUID:standup\r\nDTSTART:20260101T113000Z\r\nDTEND:20260101T123000Z\r\n"
                 "RRULE:FREQ=DAILY\r\nSUMMARY:Standup\r\nEND:VEVENT\r\n"));
    connect();
    EXPECT_EQ(ids(), (std::vector<std::string>{"standup-" + key(-1800), "standup-" + key(86400 - 1800)}));
}

TEST_F(CalendarMeetingServiceTest, MeetingsInTwoTimeZonesAreOrderedByTheirRealStart) {
    // 14:30 in New York (daylight time) is 18:30 UTC; 15:00 in Berlin is 14:00 UTC.
    put("a.ics", calendar("BEGIN:VEVENT\r\nUID:new-york\r\nDTSTART;TZID=America/New_York:20260310T143000\r\n"
                          "DTEND;TZID=America/New_York:20260310T150000\r\nEND:VEVENT\r\n"
                          "BEGIN:VEVENT\r\nUID:berlin\r\nDTSTART;TZID=Europe/Berlin:20260310T150000\r\n"
                          "DTEND;TZID=Europe/Berlin:20260310T160000\r\nEND:VEVENT\r\n"));
    connect();
    EXPECT_EQ(ids(), (std::vector<std::string>{"berlin-" + key(2 * 3600), "new-york-" + key(6.5 * 3600)}));
}

TEST_F(CalendarMeetingServiceTest, TitlesAndCalendarNamesAreCleaned) {
    struct Case {
        std::string summary; // the SUMMARY line, absent when empty
        std::string calendarName;
        std::string title;
        std::string calendar;
    };
    const std::string longTitle(250, 'x');
    const std::vector<Case> cases = {
        {"SUMMARY:    \r\n", "", "Meeting", "Calendar"},
        {"", "   ", "Meeting", "Calendar"},
        {"SUMMARY:" + longTitle + "\r\n", std::string(150, 'c'), std::string(200, 'x'),
         std::string(100, 'c')},
        {"SUMMARY:" + std::string(100 * 1024, 'y') + "\r\n", "", std::string(200, 'y'), "Calendar"},
        {"SUMMARY:Plan\x01ning\tA\r\n",
         "Te\x02"
         "am",
         "Planning\tA", "Team"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::string head = c.calendarName.empty() ? "" : "X-WR-CALNAME:" + c.calendarName + "\r\n";
        put("a.ics", calendar(event("e", 600, 1200, c.summary), head));
        refreshNow();
        if (service.upcoming().empty())
            connect();
        EXPECT_EQ(only().title, c.title);
        EXPECT_EQ(only().calendarName, c.calendar);
    }
}

TEST_F(CalendarMeetingServiceTest, MeetingLinksFromTheLinkFieldOrTheWholeLocation) {
    struct Case {
        const char* name;
        std::string lines;
        std::optional<std::string> link;
    };
    const std::vector<Case> cases = {
        {"zoom link", "URL:https://example.zoom.us/j/123\r\n", "https://example.zoom.us/j/123"},
        {"with a user name", "URL:https://user@example.zoom.us/j/123\r\n", std::nullopt},
        {"with a password", "URL:https://user:secret@zoom.us/j/123\r\n", std::nullopt},
        {"plain http", "URL:http://meet.google.com/abc-defg-hij\r\n", "http://meet.google.com/abc-defg-hij"},
        {"subdomain", "URL:https://eu01.webex.com/meet/x\r\n", "https://eu01.webex.com/meet/x"},
        {"letters before the domain", "URL:https://notzoom.us/j/1\r\n", std::nullopt},
        {"teams in the location",
         "URL:https://example.com/agenda\r\nLOCATION:https://teams.microsoft.com/l/meetup-join/1\r\n",
         "https://teams.microsoft.com/l/meetup-join/1"},
        {"only in the notes", "DESCRIPTION:Join at https://zoom.us/j/1\r\n", std::nullopt},
        {"inside a longer location", "LOCATION:Room 4 or https://zoom.us/j/1\r\n", std::nullopt},
    };
    put("a.ics", calendar(event("e", 600, 1200)));
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("a.ics", calendar(event("e", 600, 1200, c.lines)));
        refreshNow();
        EXPECT_EQ(only().meetingURL, c.link);
    }
}

TEST(CalendarMeetingURL, RecognisesTheMeetingServices) {
    struct Case {
        std::optional<std::string> url;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false},
        {"https://zoom.us/j/1", true},
        {"https://us02web.zoom.us/j/1", true},
        {"https://app.zoom.com/j/1", true},
        {"https://meet.google.com/abc", true},
        {"https://teams.microsoft.com/l/x", true},
        {"https://teams.live.com/meet/1", true},
        {"https://acme.webex.com/meet/x", true},
        {"https://whereby.com/room", true},
        {"HTTPS://ZOOM.US./j/1", true},
        {"https://zoom.us.example.com/j/1", false},
        {"https://google.com/meet", false},
        {"ftp://zoom.us/j/1", false},
        {"zoom.us/j/1", false},
        {"https://zoom.us:443@evil.example/j/1", false},
        {"not a link", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        EXPECT_EQ(CalendarMeetingService::meetingURL(c.url), c.accepted ? c.url : std::nullopt);
    }
}

TEST_F(CalendarMeetingServiceTest, ANewCalendarFileWhileObservingIsListed) {
    put("a.ics", calendar(event("first", 600, 1200)));
    connect();
    ASSERT_EQ(ids(), std::vector<std::string>{"first-" + key(600)});
    put("team/b.ics", calendar(event("second", 300, 900)));
    ASSERT_TRUE(eventually([&] {
        queue.runUntilIdle();
        return service.upcoming().size() == 2;
    }));
    EXPECT_EQ(ids(), (std::vector<std::string>{"second-" + key(300), "first-" + key(600)}));
}

TEST_F(CalendarMeetingServiceTest, AMalformedFileIsSkipped) {
    put("a.ics", calendar(event("good", 600, 1200)));
    put("b.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:broken");
    put("c.ics", std::string("\0\x01garbage", 9));
    std::vector<platform::log_sinks::SystemLogEntry> logged;
    platform::log_sinks::ScopedSystemLogSink sink([&](const auto& entry) { logged.push_back(entry); });
    connect();
    EXPECT_EQ(ids(), std::vector<std::string>{"good-" + key(600)});
    EXPECT_FALSE(logged.empty());
}

TEST_F(CalendarMeetingServiceTest, NoCalendarsGiveAnEmptyList) {
    connect();
    EXPECT_EQ(service.authorizationText(), "Calendar connected · upcoming 24 hours");
    EXPECT_TRUE(service.upcoming().empty());
}

TEST_F(CalendarMeetingServiceTest, AVanishedFolderIsUnavailable) {
    put("a.ics", calendar(event("first", 600, 1200)));
    connect();
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(eventually([&] {
        queue.runUntilIdle();
        return service.upcoming().empty();
    }));
    EXPECT_EQ(service.authorizationText(), "Calendar authorization is unavailable");
    EXPECT_EQ(service.error(), std::nullopt);
}

TEST_F(CalendarMeetingServiceTest, CancellingTheChooserIsARefusal) {
    request(); // nothing queued: the user cancels
    EXPECT_EQ(service.error(), "Calendar access was not granted. You can change this in Meetings → Connect "
                               "Calendar… by choosing your calendar folder.");
    EXPECT_EQ(service.authorizationText(), "Connect Calendar to see upcoming meetings");
    EXPECT_TRUE(service.upcoming().empty());
    EXPECT_FALSE(service.isRequesting());
    EXPECT_FALSE(service.isObserving());
}

TEST_F(CalendarMeetingServiceTest, ARefreshReadsTheCalendarsInTheBackground) {
    put("a.ics", calendar(event("first", 600, 1200)));
    connect();
    service.stopObserving(); // no change of the folder refreshes on its own
    put("b.ics", calendar(event("second", 300, 900)));
    service.refresh(Date::fromUnixSeconds(kNow));
    const int before = changes;
    EXPECT_TRUE(service.upcoming().empty()) << "nothing was read on the main thread";
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(ids(), (std::vector<std::string>{"second-" + key(300), "first-" + key(600)}));
    EXPECT_EQ(changes, before + 1);
}

TEST_F(CalendarMeetingServiceTest, StoppingEmptiesTheListAndKeepsThePermissionText) {
    put("a.ics", calendar(event("first", 600, 1200)));
    connect();
    service.stopObserving();
    EXPECT_TRUE(service.upcoming().empty());
    EXPECT_FALSE(service.isObserving());
    EXPECT_EQ(service.authorizationText(), "Calendar connected · upcoming 24 hours");
    put("b.ics", calendar(event("second", 600, 1200)));
    queue.runUntilIdle();
    EXPECT_TRUE(service.upcoming().empty()) << "no longer observed";
    service.startObserving();
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(service.upcoming().size(), 2u);
}

// The rules that need a request to wait, or exact counts, run on a scripted calendar.
class CalendarMeetingServiceRules : public ::testing::Test {
protected:
    CalendarMeetingServiceRules() {
        service.setOnChange([this] { ++changes; });
    }

    platform::ManualMainQueue queue;
    std::shared_ptr<platform::ScriptedCalendar> calendar = std::make_shared<platform::ScriptedCalendar>();
    double now = kNow;
    CalendarMeetingService service{queue, calendar, [this] { return Date::fromUnixSeconds(now); }};
    int changes = 0;
};

platform::CalendarEvent scripted(const std::string& id, double start, double end) {
    platform::CalendarEvent e;
    e.details = std::make_shared<const platform::CalendarEventDetails>(
        platform::CalendarEventDetails{id, id, std::nullopt, std::nullopt, "Work"});
    e.start = Date::fromUnixSeconds(kNow + start);
    e.end = Date::fromUnixSeconds(kNow + end);
    return e;
}

TEST_F(CalendarMeetingServiceRules, ASecondRequestWhileTheFirstWaitsChangesNothing) {
    auto first = platform::spawn(queue, [this] { return service.requestAccess(); });
    queue.runUntilIdle();
    ASSERT_TRUE(service.isRequesting());
    const int before = changes;
    auto second = platform::spawn(queue, [this] { return service.requestAccess(); });
    queue.runUntilIdle();
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(changes, before);
    EXPECT_EQ(calendar->requests, 1);
    ASSERT_TRUE(queue.runUntil([&] { return first.isDone(); }));
    EXPECT_FALSE(service.isRequesting());
    EXPECT_TRUE(service.isObserving());
}

TEST_F(CalendarMeetingServiceRules, AFailedRequestLeavesTheListAsItWas) {
    calendar->status = CalendarAuthorization::fullAccess;
    calendar->storedEvents = {scripted("a", 600, 1200)};
    service.refresh(Date::fromUnixSeconds(now));
    ASSERT_TRUE(queue.runUntilIdle());
    calendar->failure = "The user defaults cannot be written.";
    calendar->storedEvents.clear();
    auto handle = platform::spawn(queue, [this] { return service.requestAccess(); });
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(service.error(), "Could not connect Calendar: The user defaults cannot be written.");
    EXPECT_EQ(service.upcoming().size(), 1u);
    EXPECT_FALSE(service.isRequesting());
}

TEST_F(CalendarMeetingServiceRules, ARefusalShowsTheStatusTheCalendarThenReports) {
    calendar->grants = false;
    calendar->statusAfterRefusal = CalendarAuthorization::denied;
    auto handle = platform::spawn(queue, [this] { return service.requestAccess(); });
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(service.authorizationText(), "Calendar access is off in system settings");
    EXPECT_EQ(service.error(), CalendarMeetingService::notGrantedMessage());
}

TEST_F(CalendarMeetingServiceRules, EachPermissionHasItsText) {
    const std::vector<std::pair<CalendarAuthorization, std::string>> cases = {
        {CalendarAuthorization::notDetermined, "Connect Calendar to see upcoming meetings"},
        {CalendarAuthorization::restricted, "Calendar access is restricted on this computer"},
        {CalendarAuthorization::denied, "Calendar access is off in system settings"},
        {CalendarAuthorization::fullAccess, "Calendar connected · upcoming 24 hours"},
        {CalendarAuthorization::writeOnly, "Reading upcoming meetings requires full Calendar access"},
        {CalendarAuthorization::unavailable, "Calendar authorization is unavailable"},
    };
    for (const auto& [status, text] : cases) {
        calendar->status = status;
        service.refresh(Date::fromUnixSeconds(now));
        EXPECT_EQ(service.authorizationText(), text);
    }
}

TEST_F(CalendarMeetingServiceRules, WithoutAccessObservingOnlyUpdatesTheText) {
    calendar->status = CalendarAuthorization::fullAccess;
    calendar->storedEvents = {scripted("a", 600, 1200)};
    service.refresh(Date::fromUnixSeconds(now));
    ASSERT_TRUE(queue.runUntilIdle());
    calendar->status = CalendarAuthorization::unavailable;
    service.startObserving();
    EXPECT_EQ(service.authorizationText(), "Calendar authorization is unavailable");
    EXPECT_EQ(service.upcoming().size(), 1u) << "the list is not touched";
    EXPECT_FALSE(service.isObserving());
    service.refresh(Date::fromUnixSeconds(now));
    EXPECT_TRUE(service.upcoming().empty()) << "refreshing without access empties it";
    EXPECT_EQ(service.error(), std::nullopt);
}

TEST_F(CalendarMeetingServiceRules, ObservingTwiceKeepsOneObservationAndOneTimerAndRefreshesTwice) {
    calendar->status = CalendarAuthorization::fullAccess;
    service.startObserving();
    service.startObserving();
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(calendar->reads, 2);
    EXPECT_EQ(calendar->observations, 1);
    EXPECT_EQ(queue.pendingTimers(), 1u);
}

TEST_F(CalendarMeetingServiceRules, ChangesAndTheMinuteTimerRefreshAtTheirOwnTime) {
    calendar->status = CalendarAuthorization::fullAccess;
    service.startObserving();
    ASSERT_TRUE(queue.runUntilIdle());
    calendar->storedEvents = {scripted("a", 600, 1200)};
    calendar->announceChange();
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(service.upcoming().size(), 1u);
    calendar->storedEvents.push_back(scripted("b", 700, 1200));
    now += 60;
    queue.advance(std::chrono::seconds(59));
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(service.upcoming().size(), 1u);
    queue.advance(std::chrono::seconds(1));
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(service.upcoming().size(), 2u);
    const int reads = calendar->reads;
    service.stopObserving();
    EXPECT_EQ(calendar->activeObservers(), 0);
    queue.advance(std::chrono::minutes(5));
    calendar->announceChange();
    EXPECT_EQ(calendar->reads, reads);
    EXPECT_TRUE(service.upcoming().empty());
}

TEST_F(CalendarMeetingServiceRules, EveryRefreshAnnouncesItselfEvenWhenNothingChanged) {
    calendar->status = CalendarAuthorization::fullAccess;
    service.refresh(Date::fromUnixSeconds(now));
    ASSERT_TRUE(queue.runUntilIdle());
    const int before = changes;
    service.refresh(Date::fromUnixSeconds(now));
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(changes, before + 1);
}

TEST_F(CalendarMeetingServiceRules, AsksTheCalendarOnlyForTheMeetingsItCanOffer) {
    calendar->status = CalendarAuthorization::fullAccess;
    service.refresh(Date::fromUnixSeconds(now));
    ASSERT_TRUE(queue.runUntilIdle());
    const platform::EventQuery& query = calendar->lastQuery;
    EXPECT_EQ(query.start, Date::fromUnixSeconds(now - 7200));
    EXPECT_EQ(query.end, Date::fromUnixSeconds(now + 86400));
    EXPECT_EQ(query.limit, CalendarMeetingService::kMaximumMeetings);
    ASSERT_TRUE(query.accepts);
    platform::CalendarEvent allDay = scripted("all-day", -3600, 82800);
    allDay.allDay = true;
    platform::CalendarEvent cancelled = scripted("cancelled", 600, 1200);
    cancelled.cancelled = true;
    const std::vector<std::pair<platform::CalendarEvent, bool>> cases = {
        {scripted("running", -600, 600), true},
        {scripted("ended now", -600, 0), false},
        {allDay, false},
        {cancelled, false}};
    for (const auto& [event, offered] : cases)
        EXPECT_EQ(query.accepts(event), offered) << event.details->identifier;
}

TEST_F(CalendarMeetingServiceRules, AReadNoLongerWantedHandsNothingBack) {
    // Each case asks for a read at `now`, when both meetings are offered, and then no longer wants it: once
    // the read has begun and waits ten seconds for the calendar, or before it began, where a calendar that
    // answers at once gives it no suspension to end at.
    struct Case {
        const char* name;
        bool began;
        std::function<void(std::unique_ptr<CalendarMeetingService>&)> interrupt;
        std::vector<std::string> listed; // when the service is still there
        int announced;
    };
    const auto newerRefresh = [this](std::unique_ptr<CalendarMeetingService>& reader) {
        calendar->readDelay = {};
        reader->refresh(Date::fromUnixSeconds(now + 700));
    };
    const auto stop = [](std::unique_ptr<CalendarMeetingService>& reader) { reader->stopObserving(); };
    const std::vector<std::string> later = {"later-" + std::to_string(static_cast<long long>(now + 600)) +
                                            ".0"};
    const std::vector<Case> cases = {
        {"a newer refresh, when the first meeting has ended", true, newerRefresh, later, 1},
        {"a newer refresh before the first read began", false, newerRefresh, later, 1},
        {"the end of the observation", true, stop, {}, 1},
        {"the end of the observation before the read began", false, stop, {}, 1},
        {"the service gone",
         true,
         [](std::unique_ptr<CalendarMeetingService>& reader) { reader.reset(); },
         {},
         0},
    };
    calendar->status = CalendarAuthorization::fullAccess;
    calendar->storedEvents = {scripted("early", 0, 650), scripted("later", 600, 1200)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = std::make_unique<CalendarMeetingService>(queue, calendar,
                                                               [this] { return Date::fromUnixSeconds(now); });
        int announced = 0;
        reader->setOnChange([&announced] { ++announced; });
        calendar->readDelay = c.began ? std::chrono::seconds(10) : platform::MainQueue::Duration::zero();
        reader->refresh(Date::fromUnixSeconds(now));
        if (c.began) {
            ASSERT_TRUE(queue.runUntilIdle()) << "the read began";
        }
        c.interrupt(reader);
        ASSERT_TRUE(queue.runUntilIdle(true));
        EXPECT_EQ(announced, c.announced);
        if (!reader)
            continue;
        std::vector<std::string> listed;
        for (const CalendarMeeting& m : reader->upcoming())
            listed.push_back(m.id);
        EXPECT_EQ(listed, c.listed);
    }
}

TEST_F(CalendarMeetingServiceRules, TheServiceGoneEndsItsObservation) {
    calendar->status = CalendarAuthorization::fullAccess;
    {
        CalendarMeetingService shortLived{queue, calendar};
        shortLived.startObserving();
        EXPECT_EQ(calendar->activeObservers(), 1);
    }
    EXPECT_EQ(calendar->activeObservers(), 0);
    queue.advance(std::chrono::minutes(2)); // the timer is gone with it
    calendar->announceChange();
}

} // namespace
} // namespace vellorquin
