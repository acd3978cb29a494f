#pragma once

#include "app/meetings/calendar_meeting_service.h"
#include "app/meetings/meeting_app_detector.h"
#include "app/ui/shell/panel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

// One upcoming meeting in the suggestions: its title, start and calendar, whether it starts soon, its link
// and a record button.
class MeetingSuggestionRow final : public QWidget {
public:
    MeetingSuggestionRow(const CalendarMeeting& meeting, QWidget* parent = nullptr);

    const CalendarMeeting& meeting() const { return meeting_; }
    QLabel* title() const { return title_; }
    QLabel* details() const { return details_; }
    QLabel* startingSoon() const { return soon_; }
    QPushButton* joinButton() const { return join_; } // null without a meeting link
    QPushButton* recordButton() const { return record_; }

    // "Starting soon": the meeting starts within ten minutes of `now` and has not ended.
    static bool startsSoon(const CalendarMeeting& meeting, platform::Date now);
    void update(platform::Date now, bool busy);

private:
    CalendarMeeting meeting_;
    QLabel* title_;
    QLabel* details_;
    QLabel* soon_;
    QPushButton* join_ = nullptr;
    QPushButton* record_;
};

// The "Meeting suggestions" card: the next meetings of the user's calendars and, when the user allows it,
// the meeting applications that are open or use the microphone. It only suggests: recordings start from its
// buttons alone. It owns a fresh calendar service and meeting-application detector, observes with them while
// it is shown and stops them when it is hidden.
class MeetingSuggestionsView final : public Panel {
public:
    static constexpr int kVisibleMeetings = 8;
    static constexpr double kSoonSeconds = 600;

    // `openURL` opens a meeting link with the desktop's handler.
    MeetingSuggestionsView(AppStore& store, std::shared_ptr<CalendarMeetingService> calendar,
                           std::unique_ptr<MeetingAppDetector> detector,
                           std::function<void(const std::string&)> openURL, QWidget* parent = nullptr);
    ~MeetingSuggestionsView() override;

    // Reads everything it shows again.
    void refresh();

    CalendarMeetingService& calendar() const { return *calendar_; }
    MeetingAppDetector& detector() const { return *detector_; }
    QCheckBox* appSuggestionsToggle() const { return toggle_; }
    QWidget* appActivityRow() const { return appRow_; }
    QLabel* appActivityText() const { return appText_; }
    QPushButton* recordMeetingButton() const { return recordMeeting_; }
    QLabel* appActivityNote() const { return appNote_; }
    QLabel* calendarText() const { return calendarText_; }
    QPushButton* calendarButton() const { return calendarButton_; }
    QLabel* calendarError() const { return calendarError_; }
    const std::vector<MeetingSuggestionRow*>& rows() const { return rows_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void calendarButtonClicked();
    void refreshApps();
    void refreshCalendar();
    void refreshBusy();
    void rebuildRows();

    AppStore& store_;
    std::shared_ptr<CalendarMeetingService> calendar_; // shared with a running access request
    std::unique_ptr<MeetingAppDetector> detector_;
    std::function<void(const std::string&)> openURL_;
    QCheckBox* toggle_;
    QWidget* appRow_;
    QLabel* appText_;
    QPushButton* recordMeeting_;
    QLabel* appNote_;
    QLabel* calendarText_;
    QPushButton* calendarButton_;
    QLabel* calendarError_;
    QWidget* rowsBox_;
    std::vector<MeetingSuggestionRow*> rows_;
    std::vector<CalendarMeeting> shown_; // what the rows were built from
};

} // namespace vellorquin::ui
