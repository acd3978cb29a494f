#include "app/core/app_store.h"
#include "app/ui/pages/meetings_view.h"
#include "app/ui/shell/meeting_suggestions_view.h"
#include "app/ui/shell/page_test_fixture.h"
#include "app/ui/shell/ui_style.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

using platform::CalendarAuthorization;
using platform::Date;

platform::CalendarEvent meeting(std::string id, double startFromNow, double minutes,
                                std::optional<std::string> link = std::nullopt) {
    platform::CalendarEvent e;
    e.details = std::make_shared<const platform::CalendarEventDetails>(
        platform::CalendarEventDetails{id, id, std::move(link), std::nullopt, "Work"});
    e.start = Date::now().adding(startFromNow);
    e.end = e.start.adding(minutes * 60);
    return e;
}

TEST(MeetingSuggestionRow, StartingSoonIsWithinTenMinutesAndNotYetOver) {
    const Date now = Date::fromUnixSeconds(1773144000);
    const auto at = [now](double start, double end) {
        return CalendarMeeting{"x", "x", now.adding(start), now.adding(end), "Work", std::nullopt};
    };
    struct Case {
        const char* name;
        CalendarMeeting meeting;
        bool soon;
    };
    const std::vector<Case> cases = {
        {"started five minutes ago, ends in thirty", at(-300, 1800), true},
        {"starts in ten minutes exactly", at(600, 1200), true},
        {"starts in eleven minutes", at(660, 1800), false},
        {"has ended", at(-3600, -1), false},
        {"ends now", at(-3600, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeetingSuggestionRow::startsSoon(c.meeting, now), c.soon) << c.name;
}

class MeetingSuggestionsTest : public PageTest {
protected:
    // The card as the user sees it: the window is shown, so the card is too.
    MeetingSuggestionsView& card() {
        auto& view = show<MeetingsView>(SidebarPage::meetings);
        if (!application->window().isVisible()) {
            application->showWindow();
            settle();
        }
        if (view.suggestions() == nullptr)
            throw std::logic_error("the page has no suggestions");
        return *view.suggestions();
    }
    void connected(std::vector<platform::CalendarEvent> events) {
        calendar->status = CalendarAuthorization::fullAccess;
        calendar->storedEvents = std::move(events);
    }
    static std::vector<std::string> titles(const MeetingSuggestionsView& view) {
        std::vector<std::string> result;
        for (MeetingSuggestionRow* row : view.rows())
            result.push_back(row->title()->text().toStdString());
        return result;
    }
};

TEST_F(MeetingSuggestionsTest, ANewCardOffersToConnectTheCalendar) {
    start();
    MeetingSuggestionsView& view = card();
    auto& page = dynamic_cast<MeetingsView&>(*application->window().pageWidget());
    EXPECT_FALSE(view.findChildren<QLabel*>().empty());
    bool heading = false;
    bool explanation = false;
    for (QLabel* label : view.findChildren<QLabel*>()) {
        heading = heading || label->text() == QStringLiteral("Meeting suggestions");
        explanation = explanation ||
                      label->text() == QStringLiteral("Calendar events and open meeting apps help you decide "
                                                      "when to record. Recording always starts with your "
                                                      "action. Calendar metadata stays on this computer and "
                                                      "is not included in model requests.");
    }
    EXPECT_TRUE(heading);
    EXPECT_TRUE(explanation);
    EXPECT_EQ(view.appSuggestionsToggle()->text(),
              QStringLiteral("Suggest recording from meeting app activity"));
    EXPECT_FALSE(view.appSuggestionsToggle()->isChecked());
    EXPECT_TRUE(view.appActivityRow()->isHidden());
    EXPECT_TRUE(view.appActivityNote()->isHidden());
    EXPECT_EQ(view.calendarText()->text(), QStringLiteral("Connect Calendar to see upcoming meetings"));
    EXPECT_EQ(view.calendarButton()->text(), QStringLiteral("Connect Calendar…"));
    EXPECT_TRUE(view.calendarButton()->isEnabled());
    EXPECT_TRUE(view.calendarError()->isHidden());
    EXPECT_TRUE(view.rows().empty());
    EXPECT_EQ(calendar->requests, 0) << "nothing is asked before the user asks";
    EXPECT_EQ(appActivity->scans, 0) << "the switch is off";
    // Between the search field and the list of meetings, in what the list shows above its rows.
    auto& layout = *page.meetingList()->header()->layout();
    EXPECT_EQ(layout.indexOf(&view), layout.indexOf(page.searchField()) + 1);
    EXPECT_EQ(layout.indexOf(page.emptyList()), layout.indexOf(&view) + 1);
}

TEST_F(MeetingSuggestionsTest, ConnectingWaitsThenListsTheMeetings) {
    calendar->answerDelay = std::chrono::milliseconds(300);
    calendar->storedEvents = {meeting("Design review", 3600, 30)};
    start();
    MeetingSuggestionsView& view = card();
    view.calendarButton()->click();
    ASSERT_TRUE(settleUntil([&] { return view.calendarButton()->text() == QStringLiteral("Connecting…"); }));
    EXPECT_FALSE(view.calendarButton()->isEnabled());
    view.calendarButton()->click(); // disabled: nothing more is asked
    ASSERT_TRUE(settleUntil([&] { return view.calendarButton()->text() == QStringLiteral("Refresh"); }));
    EXPECT_EQ(calendar->requests, 1);
    EXPECT_EQ(view.calendarText()->text(), QStringLiteral("Calendar connected · upcoming 24 hours"));
    ASSERT_TRUE(settleUntil([&] { return !view.rows().empty(); }))
        << "the calendar is read in the background";
    EXPECT_EQ(titles(view), std::vector<std::string>{"Design review"});
    EXPECT_TRUE(view.calendarError()->isHidden());
    EXPECT_TRUE(view.calendar().isObserving());
}

TEST_F(MeetingSuggestionsTest, ARefusedOrFailedConnectionShowsWhyInOrange) {
    struct Case {
        bool grants;
        std::optional<std::string> failure;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {false, std::nullopt,
         "Calendar access was not granted. You can change this in Meetings → Connect Calendar… by choosing "
         "your "
         "calendar folder."},
        {true, "The user defaults cannot be written.",
         "Could not connect Calendar: The user defaults cannot be written."},
    };
    calendar->answerDelay = std::chrono::milliseconds(0);
    start();
    for (const Case& c : cases) {
        calendar->grants = c.grants;
        calendar->failure = c.failure;
        MeetingSuggestionsView& view = card();
        view.calendarButton()->click();
        ASSERT_TRUE(settleUntil([&] {
            return !view.calendarError()->isHidden() && view.calendarError()->text().toStdString() == c.shown;
        }));
        EXPECT_EQ(view.calendarError()->palette().color(QPalette::WindowText), warningOrange());
        EXPECT_EQ(view.calendarButton()->text(), QStringLiteral("Connect Calendar…"));
        EXPECT_TRUE(view.calendarButton()->isEnabled());
    }
}

TEST_F(MeetingSuggestionsTest, WithAccessTheButtonRefreshesWithoutAsking) {
    connected({meeting("Planning", 600, 30)});
    start();
    MeetingSuggestionsView& view = card();
    EXPECT_EQ(view.calendarButton()->text(), QStringLiteral("Refresh"));
    EXPECT_EQ(titles(view), std::vector<std::string>{"Planning"});
    calendar->storedEvents.push_back(meeting("Retro", 1200, 30));
    view.calendarButton()->click();
    settle();
    EXPECT_EQ(titles(view), (std::vector<std::string>{"Planning", "Retro"}));
    EXPECT_EQ(calendar->requests, 0);
}

TEST_F(MeetingSuggestionsTest, OnlyTheFirstEightMeetingsAreShown) {
    std::vector<platform::CalendarEvent> events;
    for (int i = 1; i <= 12; ++i)
        events.push_back(meeting("Meeting " + std::to_string(i), i * 900, 15));
    connected(events);
    start();
    MeetingSuggestionsView& view = card();
    EXPECT_EQ(view.calendar().upcoming().size(), 12u);
    ASSERT_EQ(view.rows().size(), 8u);
    EXPECT_EQ(view.rows().front()->title()->text(), QStringLiteral("Meeting 1"));
    EXPECT_EQ(view.rows().back()->title()->text(), QStringLiteral("Meeting 8"));
}

TEST_F(MeetingSuggestionsTest, RowsShowTimeCalendarStartingSoonJoinAndRecord) {
    connected({meeting("Under way", -300, 35, "https://example.zoom.us/j/1"), meeting("Later", 660, 30)});
    start();
    MeetingSuggestionsView& view = card();
    ASSERT_EQ(view.rows().size(), 2u);
    MeetingSuggestionRow& underWay = *view.rows()[0];
    MeetingSuggestionRow& later = *view.rows()[1];
    EXPECT_TRUE(underWay.details()->text().endsWith(QStringLiteral(" · Work")));
    EXPECT_FALSE(underWay.startingSoon()->isHidden());
    EXPECT_TRUE(later.startingSoon()->isHidden()) << "eleven minutes away";
    ASSERT_NE(underWay.joinButton(), nullptr);
    EXPECT_EQ(later.joinButton(), nullptr) << "no link, no Join";
    EXPECT_TRUE(later.recordButton()->isEnabled());
    underWay.joinButton()->click();
    EXPECT_EQ(browsedURLs, std::vector<std::string>{"https://example.zoom.us/j/1"});
    EXPECT_FALSE(store().busy()) << "joining starts nothing";
}

TEST_F(MeetingSuggestionsTest, RecordStartsAMeetingUnderTheMeetingsTitle) {
    connected({meeting("Board meeting", 300, 60)});
    start();
    doubles->meetingRecorder->recordingFile = dir / "meeting.m4a";
    testing_support::writeFile(dir / "meeting.m4a", "audio");
    MeetingSuggestionsView& view = card();
    view.rows().at(0)->recordButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    store().toggleRecording();
    ASSERT_TRUE(settleUntil([&] { return !doubles->processing.jobs().empty(); }));
    EXPECT_EQ(doubles->processing.jobs()[0].meetingTitle, "Board meeting");
    EXPECT_TRUE(doubles->processing.jobs()[0].isMeeting);
}

TEST_F(MeetingSuggestionsTest, EveryRecordButtonIsDisabledWhileTheStoreIsBusy) {
    connected({meeting("Planning", 600, 30), meeting("Retro", 1200, 30)});
    appActivity->running = {"us.zoom.Zoom"};
    start();
    MeetingSuggestionsView& view = card();
    view.appSuggestionsToggle()->click();
    settle();
    for (const auto& [name, set] : std::vector<std::pair<const char*, std::function<void(bool)>>>{
             {"recording", [this](bool on) { store().setIsRecording(on); }},
             {"processing", [this](bool on) { store().setIsProcessing(on); }}}) {
        SCOPED_TRACE(name);
        set(true);
        settle();
        EXPECT_FALSE(view.recordMeetingButton()->isEnabled());
        for (MeetingSuggestionRow* row : view.rows())
            EXPECT_FALSE(row->recordButton()->isEnabled());
        set(false);
        settle();
        EXPECT_TRUE(view.recordMeetingButton()->isEnabled());
        for (MeetingSuggestionRow* row : view.rows())
            EXPECT_TRUE(row->recordButton()->isEnabled());
    }
}

TEST_F(MeetingSuggestionsTest, TheSwitchShowsAndHidesMeetingAppActivityAtOnce) {
    appActivity->running = {"slack", "us.zoom.Zoom"};
    start();
    MeetingSuggestionsView& view = card();
    view.appSuggestionsToggle()->click();
    settle();
    EXPECT_FALSE(view.appActivityRow()->isHidden());
    EXPECT_EQ(view.appActivityText()->text(), QStringLiteral("Meeting app open: Slack, Zoom"));
    EXPECT_EQ(view.appActivityNote()->text(),
              QStringLiteral("An open app does not confirm that a call is active."));

    appActivity->input = {"us.zoom.Zoom"};
    view.detector().refresh();
    settle();
    EXPECT_EQ(view.appActivityText()->text(), QStringLiteral("Meeting app using microphone: Zoom"));
    EXPECT_EQ(
        view.appActivityNote()->text(),
        QStringLiteral("The sound server reports active microphone input. A microphone test can also cause "
                       "this suggestion; recording starts only when you choose Record."));

    view.appSuggestionsToggle()->click();
    settle();
    EXPECT_TRUE(view.appActivityRow()->isHidden());
    EXPECT_TRUE(view.appActivityNote()->isHidden());
    EXPECT_FALSE(view.detector().isStarted());
}

TEST_F(MeetingSuggestionsTest, RecordMeetingStartsAMeetingWithoutATitle) {
    appActivity->running = {"us.zoom.Zoom"};
    start();
    doubles->meetingRecorder->recordingFile = dir / "meeting.m4a";
    testing_support::writeFile(dir / "meeting.m4a", "audio");
    MeetingSuggestionsView& view = card();
    view.appSuggestionsToggle()->click();
    settle();
    view.recordMeetingButton()->click();
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    store().toggleRecording();
    ASSERT_TRUE(settleUntil([&] { return !doubles->processing.jobs().empty(); }));
    EXPECT_TRUE(doubles->processing.jobs()[0].isMeeting);
    EXPECT_FALSE(doubles->processing.jobs()[0].meetingTitle.has_value());
}

TEST_F(MeetingSuggestionsTest, LeavingThePageStopsBothAndComingBackStartsAfresh) {
    connected({meeting("Planning", 600, 30)});
    appActivity->running = {"us.zoom.Zoom"};
    start();
    MeetingSuggestionsView* view = &card();
    view->appSuggestionsToggle()->click();
    settle();
    EXPECT_EQ(calendar->activeObservers(), 1);
    EXPECT_TRUE(view->detector().isStarted());

    store().setPage(SidebarPage::home);
    settle();
    EXPECT_EQ(calendar->activeObservers(), 0) << "the calendar is no longer observed";
    const int scans = appActivity->scans;

    view = &card();
    EXPECT_EQ(calendarServicesMade, 2);
    EXPECT_EQ(calendar->activeObservers(), 1);
    EXPECT_FALSE(view->appSuggestionsToggle()->isChecked());
    EXPECT_FALSE(view->detector().isStarted());
    EXPECT_EQ(appActivity->scans, scans);
    EXPECT_EQ(titles(*view), std::vector<std::string>{"Planning"});
}

TEST_F(MeetingSuggestionsTest, HidingTheWindowStopsBothAndShowingItStartsThemAgain) {
    connected({meeting("Planning", 600, 30)});
    appActivity->running = {"us.zoom.Zoom"};
    start();
    MeetingSuggestionsView& view = card();
    view.appSuggestionsToggle()->click();
    settle();
    application->window().hide();
    settle();
    EXPECT_EQ(calendar->activeObservers(), 0);
    EXPECT_TRUE(view.rows().empty());
    EXPECT_FALSE(view.detector().isStarted());
    application->showWindow();
    settle();
    EXPECT_EQ(calendar->activeObservers(), 1);
    EXPECT_EQ(titles(view), std::vector<std::string>{"Planning"});
    EXPECT_TRUE(view.detector().isStarted()) << "the switch is still on";
}

} // namespace
} // namespace vellorquin::ui
