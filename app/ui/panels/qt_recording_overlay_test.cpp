#include "app/ui/panels/floating_panel.h"
#include "app/ui/panels/qt_recording_overlay.h"
#include "platform/x11/x11_window_system.h"
#include "testing/desktop_test_programs.h"
#include "testing/platform/qt/qt_test_support.h"
#include "testing/x11_test_support.h" // last: the X11 headers' macros clash with Qt's

#include <QCursor>
#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

using platform::qt_testing::processEventsUntil;

platform::Rect frameOf(const QWidget& widget) {
    const QRect geometry = widget.geometry();
    return {geometry.x(), geometry.y(), geometry.width(), geometry.height()};
}

// The private X server has two monitors side by side, 1280 × 1024 each.
TEST(QtRecordingOverlay, FollowsTheStyleAndThePointersMonitor) {
    QtRecordingOverlay overlay;
    overlay.show("ignored", 0.5f, RecordingOverlayStyle::none);
    EXPECT_EQ(overlay.panel(), nullptr);
    EXPECT_EQ(overlay.state().text, "Listening…");

    QCursor::setPos(200, 200);
    overlay.show("Listening…", 0.4f, RecordingOverlayStyle::classic);
    ASSERT_NE(overlay.panel(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return overlay.panel()->isVisible(); }));
    const auto monitors = currentMonitors();
    const auto left = floating_panels::monitorUnderPointer(monitors, floating_panels::Point{200, 200});
    EXPECT_EQ(frameOf(*overlay.panel()),
              floating_panels::recordingOverlayFrame(RecordingOverlayStyle::classic, *left));

    QCursor::setPos(1800, 500);
    overlay.show("Transcribing…", 1.7f, RecordingOverlayStyle::mini);
    const auto right = floating_panels::monitorUnderPointer(monitors, floating_panels::Point{1800, 500});
    ASSERT_NE(left->name, right->name);
    EXPECT_EQ(frameOf(*overlay.panel()),
              floating_panels::recordingOverlayFrame(RecordingOverlayStyle::mini, *right));
    EXPECT_EQ(overlay.panel()->size(), QSize(180, 50));
    EXPECT_EQ(overlay.state().level, 1.0f);

    overlay.show("hidden text", 0.2f, RecordingOverlayStyle::none);
    EXPECT_TRUE(processEventsUntil([&] { return !overlay.panel()->isVisible(); }));
    EXPECT_EQ(overlay.state().text, "Transcribing…");
    EXPECT_EQ(overlay.state().style, RecordingOverlayStyle::mini);

    overlay.show("Listening…", std::nanf(""), RecordingOverlayStyle::classic);
    EXPECT_TRUE(overlay.panel()->isVisible());
    EXPECT_EQ(overlay.state().level, 0.0f);
    overlay.hidePanel();
    EXPECT_FALSE(overlay.panel()->isVisible());
}

// A message grows the panel upwards from the status panel's bottom edge to hold its lines; the next status
// returns the panel to its own size.
TEST(QtRecordingOverlay, AMessageGrowsThePanelUpwardsUntilTheNextStatus) {
    QtRecordingOverlay overlay;
    QCursor::setPos(200, 200);
    const auto left =
        floating_panels::monitorUnderPointer(currentMonitors(), floating_panels::Point{200, 200});
    ASSERT_TRUE(left.has_value());
    for (const RecordingOverlayStyle style : {RecordingOverlayStyle::classic, RecordingOverlayStyle::mini}) {
        const platform::Rect status = floating_panels::recordingOverlayFrame(style, *left);
        overlay.showMessage(
            "whisper-cli exited with status 3. Check the executable, model and available memory.", style);
        ASSERT_NE(overlay.panel(), nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return overlay.panel()->isVisible(); }));
        EXPECT_TRUE(overlay.state().message);
        const platform::Rect message = frameOf(*overlay.panel());
        EXPECT_EQ(message.x, status.x);
        EXPECT_EQ(message.width, status.width);
        EXPECT_EQ(message.y + message.height, status.y + status.height) << "the same bottom edge";
        EXPECT_GT(message.height, status.height) << "room for more lines than the status has";

        overlay.show("Listening…", 0.5f, style);
        EXPECT_FALSE(overlay.state().message);
        EXPECT_EQ(frameOf(*overlay.panel()), status);
    }
    overlay.showMessage("hidden", RecordingOverlayStyle::none);
    EXPECT_TRUE(processEventsUntil([&] { return !overlay.panel()->isVisible(); }));
}

TEST(QtRecordingOverlay, ClickingItLeavesTheFocusWithTheOtherProgram) {
    auto program = testing_support::startTextFieldWindow();
    platform::X11WindowSystem windows;
    ASSERT_EQ(windows.frontApplication()->pid, program->pid());

    QtRecordingOverlay overlay;
    QCursor::setPos(640, 500);
    overlay.show("Listening…", 0.3f, RecordingOverlayStyle::classic);
    ASSERT_TRUE(processEventsUntil([&] { return overlay.panel()->isVisible(); }));
    processEventsUntil([] { return false; }, 200);
    const QPoint centre = overlay.panel()->geometry().center();
    QCursor::setPos(centre);
    testing_support::FakeUser user;
    processEventsUntil([] { return false; }, 100);
    user.button(1, true);
    user.button(1, false);
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(windows.frontApplication()->pid, program->pid());
    EXPECT_FALSE(overlay.panel()->isActiveWindow());
}

} // namespace
} // namespace vellorquin::ui
