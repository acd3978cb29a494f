#include "app/core/app_store.h"
#include "app/ui/pages/home_view.h"
#include "app/ui/pages/meetings_view.h"
#include "app/ui/shell/page_test_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest/qtestspontaneevent.h>
#include <functional>
#include <string>
#include <utility>

namespace vellorquin::ui {
namespace {

using namespace std::chrono_literals;

class SteadyControlsTest : public PageTest {};

// Where a control lies in its window, as "x,y widthxheight".
std::string placeInWindow(const QWidget& control) {
    const QPoint corner = control.mapTo(control.window(), QPoint(0, 0));
    return std::to_string(corner.x()) + "," + std::to_string(corner.y()) + " " +
           std::to_string(control.width()) + "x" + std::to_string(control.height());
}

// The record button of Home and of Meetings stays where it was clicked while a capture starts, records and is
// processed after Stop, though Cancel shows beside it and its caption changes; in the default window and the
// smallest one. A second click at the same place reaches the record button and stops the recording, which is
// then processed, not cancelled.
TEST_F(SteadyControlsTest, TheRecordButtonStaysWhereItWasClicked) {
    using Buttons = std::pair<QPushButton*, QPushButton*>; // record, Cancel
    const struct Case {
        const char* name;
        SidebarPage page;
        std::function<Buttons(QWidget&)> buttons;
    } cases[] = {
        {"Home", SidebarPage::home,
         [](QWidget& page) {
             auto& home = dynamic_cast<HomeView&>(page);
             return Buttons{home.recordButton(), home.cancelButton()};
         }},
        {"Meetings", SidebarPage::meetings,
         [](QWidget& page) {
             auto& meetings = dynamic_cast<MeetingsView&>(page);
             return Buttons{meetings.recordButton(), meetings.cancelButton()};
         }},
    };
    start();
    application->showWindow();
    doubles->recorder->recordingFile = dir / "dictation.wav";
    doubles->meetingRecorder->recordingFile = dir / "meeting.m4a";
    doubles->processing.state().defaultDuration = 1h;
    MainWindow& window = application->window();
    for (const QSize size : {QSize(1120, 760), window.minimumSize()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            window.resize(size);
            store().setPage(c.page);
            settle();
            const auto [record, cancel] = c.buttons(*window.pageWidget());
            ASSERT_TRUE(cancel->isHidden());
            const std::string idle = placeInWindow(*record);
            const QPoint clicked = record->mapTo(&window, record->rect().center());

            store().setIsStarting(true);
            settle();
            EXPECT_EQ(placeInWindow(*record), idle) << "starting: " << record->text().toStdString();
            store().setIsStarting(false);
            settle();

            record->click();
            ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
            settle();
            ASSERT_FALSE(cancel->isHidden());
            EXPECT_EQ(placeInWindow(*record), idle) << "recording: " << record->text().toStdString();
            EXPECT_EQ(window.childAt(clicked), record) << "the second click's target";

            const std::size_t processed = doubles->processing.jobs().size();
            record->click();
            ASSERT_TRUE(settleUntil([&] { return store().isProcessing(); }));
            settle();
            EXPECT_EQ(doubles->processing.jobs().size(), processed + 1)
                << "the recording goes on to processing";
            EXPECT_EQ(placeInWindow(*record), idle) << "processing: " << record->text().toStdString();

            cancel->click();
            ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
            settle();
        }
    }
}

// A click as the pointer makes it: the press gives the button the keyboard focus, the release clicks it.
void clickWithThePointer(QPushButton& button) {
    const QPointF at = button.rect().center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, button.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QSpontaneKeyEvent::setSpontaneous(&event); // as the window system delivers it
        QApplication::instance()->notify(&button, &event);
    }
}

// The record button clicked on Home and on Meetings is disabled while the capture starts and while it is
// processed after Stop; meanwhile the keyboard focus stays on it, not on Cancel beside it nor in the search
// field below, so that Space and Enter cancel nothing, and it is there again, shown, once the button is
// enabled.
TEST_F(SteadyControlsTest, TheRecordButtonKeepsTheFocusWhileItIsDisabled) {
    struct Controls {
        QPushButton* record;
        QPushButton* cancel;
        QLineEdit* search;
    };
    const struct Case {
        const char* name;
        SidebarPage page;
        std::function<Controls(QWidget&)> controls;
    } cases[] = {
        {"Home", SidebarPage::home,
         [](QWidget& page) {
             auto& home = dynamic_cast<HomeView&>(page);
             return Controls{home.recordButton(), home.cancelButton(), home.searchField()};
         }},
        {"Meetings", SidebarPage::meetings,
         [](QWidget& page) {
             auto& meetings = dynamic_cast<MeetingsView&>(page);
             return Controls{meetings.recordButton(), meetings.cancelButton(), meetings.searchField()};
         }},
    };
    start();
    application->showWindow();
    MainWindow& window = application->window();
    window.activateWindow();
    doubles->recorder->recordingFile = dir / "dictation.wav";
    doubles->meetingRecorder->recordingFile = dir / "meeting.m4a";
    doubles->processing.state().defaultDuration = 1h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().setPage(c.page);
        settle();
        const auto [record, cancel, search] = c.controls(*window.pageWidget());
        const auto focusIsOnRecord = [&, record = record, cancel = cancel, search = search] {
            EXPECT_EQ(QApplication::focusWidget(), record)
                << "on "
                << (QApplication::focusWidget() == cancel   ? "Cancel"
                    : QApplication::focusWidget() == search ? "the search field"
                                                            : "another control");
        };

        // The start waits for the microphone: the keys reach a disabled button and start or cancel nothing.
        doubles->recorder->startDelay = doubles->meetingRecorder->startDelay = 1h;
        clickWithThePointer(*record);
        settle();
        ASSERT_TRUE(store().isStarting());
        ASSERT_FALSE(record->isEnabled());
        ASSERT_FALSE(cancel->isHidden());
        focusIsOnRecord();
        pressKey(Qt::Key_Space);
        pressKey(Qt::Key_Return);
        settle();
        EXPECT_TRUE(store().isStarting()) << store().status();
        EXPECT_NE(store().status(), "Cancelled");
        store().cancel();
        ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
        settle();
        focusIsOnRecord();

        doubles->recorder->startDelay = doubles->meetingRecorder->startDelay = 0ms;
        clickWithThePointer(*record);
        ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
        settle();
        focusIsOnRecord();

        // After Stop the recording is processed: Space and Enter do not cancel its transcription.
        clickWithThePointer(*record);
        ASSERT_TRUE(settleUntil([&] { return store().isProcessing(); }));
        settle();
        ASSERT_FALSE(record->isEnabled());
        focusIsOnRecord();
        pressKey(Qt::Key_Space);
        pressKey(Qt::Key_Return);
        settle();
        EXPECT_TRUE(store().isProcessing());
        EXPECT_EQ(store().status(), "Transcribing…");
        EXPECT_EQ(doubles->processing.state().cancelled, 0);

        store().cancel();
        ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));
        settle();
        focusIsOnRecord();
        EXPECT_TRUE(showsTheFocus(*record)) << "clicked with the pointer, it shows where the next Space goes";
        doubles->processing.state().cancelled = 0;
    }
}

} // namespace
} // namespace vellorquin::ui
