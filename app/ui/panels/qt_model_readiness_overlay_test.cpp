#include "app/ui/panels/floating_panel.h"
#include "app/ui/panels/qt_model_readiness_overlay.h"
#include "testing/platform/manual_main_queue.h"

#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

using namespace std::chrono_literals;

TEST(QtModelReadinessOverlay, ShowsPhaseChangesAndHidesReadyAndFailedByItself) {
    platform::ManualMainQueue queue;
    QtModelReadinessOverlay overlay(queue);
    struct Step {
        std::string message;
        bool ready;
        std::chrono::seconds then;
        bool shown;
        std::string title;
    };
    const Step steps[] = {
        {"Local live model not loaded", false, 0s, false, "Warming local Whisper"},
        {"Warming local Whisper…", true, 30s, true, "Warming local Whisper"},
        {"Local Whisper ready · model resident in memory", true, 2s, true, "Ready for dictation"},
        {"Warming local Whisper…", false, 5s, true,
         "Warming local Whisper"}, // the pending hide was cancelled
        {"Local Whisper ready · model resident in memory", true, 3s, false, "Ready for dictation"},
        {"Local Whisper ready · model resident in memory", true, 0s, false, "Ready for dictation"},
        {"Local live model unavailable: no model", false, 7s, true, "Local model could not load"},
        {"Local live model unavailable: another reason", false, 1s, false, "Local model could not load"},
        {"Local live model released", false, 0s, false, "Local model could not load"},
        {"Local Whisper ready · model resident in memory", true, 0s, true, "Ready for dictation"},
    };
    for (const Step& step : steps) {
        overlay.update(step.message, step.ready);
        queue.advance(step.then);
        EXPECT_EQ(overlay.isShown(), step.shown) << step.message;
        EXPECT_EQ(overlay.state().title, step.title) << step.message;
    }
    EXPECT_FALSE(overlay.state().warming);
    const platform::Rect area = currentMonitors().front().workArea;
    EXPECT_EQ(overlay.panel()->geometry(), QRect(area.x + area.width - 396, area.y + 20, 376, 105));
    EXPECT_TRUE(overlay.panel()->windowFlags().testFlag(Qt::WindowTransparentForInput));
}

TEST(QtModelReadinessOverlay, HiddenWarmingStaysHiddenUntilThePhaseChanges) {
    platform::ManualMainQueue queue;
    QtModelReadinessOverlay overlay(queue);
    overlay.update("Warming local Whisper…", false);
    EXPECT_TRUE(overlay.isShown());
    EXPECT_TRUE(overlay.state().warming);
    overlay.hide();
    EXPECT_FALSE(overlay.isShown());
    overlay.update("Warming local Whisper…", false);
    EXPECT_FALSE(overlay.isShown());
    overlay.update("Local Whisper ready · model resident in memory", true);
    EXPECT_TRUE(overlay.isShown());
    overlay.hide();
    queue.advance(10s);
    EXPECT_FALSE(overlay.isShown());
}

} // namespace
} // namespace vellorquin::ui
