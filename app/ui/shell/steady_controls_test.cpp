#include "app/core/app_store.h"
#include "app/ui/pages/home_view.h"
#include "app/ui/pages/meetings_view.h"
#include "app/ui/shell/page_test_fixture.h"

#include <QPushButton>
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

} // namespace
} // namespace vellorquin::ui
