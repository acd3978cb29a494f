// Pictures of each panel as a user sees it on the private X server, written into the build tree for review
// (pictures/panels/*.png). They are not compared with anything: the test checks that each was taken.
#include "app/library/dictation_mode.h"
#include "app/ui/panels/floating_panel.h"
#include "app/ui/panels/qt_mode_switcher_panel.h"
#include "app/ui/panels/qt_model_readiness_overlay.h"
#include "app/ui/panels/qt_recording_overlay.h"
#include "app/ui/panels/qt_transcript_copy_overlay.h"
#include "testing/build_paths.h"
#include "testing/platform/fake_pasteboard.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/platform/qt/qt_test_support.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

// The panel with a margin of the desktop around it.
void picture(QWidget* panel, const QString& name) {
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(platform::qt_testing::processEventsUntil([&] { return panel->isVisible(); }));
    platform::qt_testing::processEventsUntil([] { return false; }, 300);
    QDir().mkpath(testing_support::build_paths::kPanelPicturesDir);
    const QRect area = panel->geometry().adjusted(-24, -24, 24, 24);
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString file = QString(testing_support::build_paths::kPanelPicturesDir) + "/" + name + ".png";
    ASSERT_TRUE(shot.save(file)) << file.toStdString();
    const QImage written(file);
    EXPECT_EQ(written.size(), area.size()) << name.toStdString();
}

TEST(PanelPictures, EachPanelOnTheDesktop) {
    QCursor::setPos(400, 300);
    platform::ManualMainQueue queue;

    QtRecordingOverlay overlay;
    overlay.show("Listening… say what you want to write, the text appears where the cursor was", 0.62f,
                 RecordingOverlayStyle::classic);
    picture(overlay.panel(), "recording-overlay-classic");
    overlay.show("Transcribing…", 0.3f, RecordingOverlayStyle::mini);
    picture(overlay.panel(), "recording-overlay-mini");
    // A failed dictation's message, as it stays for a few seconds.
    overlay.showMessage("whisper-cli exited with status 3. Check the executable, model and available memory.",
                        RecordingOverlayStyle::classic);
    picture(overlay.panel(), "recording-overlay-failure");
    overlay.hidePanel();

    QtModeSwitcherPanel switcher(queue);
    std::vector<DictationMode> modes = DictationMode::defaults();
    switcher.show(modes, modes.size() > 1 ? std::optional(modes[1].id) : std::nullopt, {}, {});
    picture(switcher.window(), "mode-switcher");
    switcher.hide();

    QtModelReadinessOverlay readiness(queue);
    readiness.update("Warming local Whisper…", false);
    picture(readiness.panel(), "readiness-warming");
    readiness.update("Local Whisper ready · model resident in memory", true);
    picture(readiness.panel(), "readiness-ready");
    readiness.update("Local live model unavailable: the model file is missing", false);
    picture(readiness.panel(), "readiness-failed");
    readiness.hide();

    platform::FakePasteboard pasteboard;
    QtTranscriptCopyOverlay copy(queue, pasteboard);
    copy.show(
        "Thanks for the notes from Friday. I'll send the revised plan by Tuesday and book a room for the "
        "review; let me know if the afternoon works for everyone on the team.");
    picture(copy.panel(), "transcript-copy");
    copy.copy();
    picture(copy.panel(), "transcript-copied");
}

} // namespace
} // namespace vellorquin::ui
