#include "app/ui/panels/floating_panel.h"
#include "app/ui/panels/qt_transcript_copy_overlay.h"
#include "testing/platform/fake_pasteboard.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/platform/qt/qt_test_support.h"

#include <QCursor>
#include <gtest/gtest.h>

namespace vellorquin::ui {
namespace {

using namespace std::chrono_literals;
using platform::qt_testing::processEventsUntil;

class QtTranscriptCopyOverlayTest : public ::testing::Test {
protected:
    QtTranscriptCopyOverlayTest() { QCursor::setPos(5, 5); }

    platform::ManualMainQueue queue;
    platform::FakePasteboard pasteboard;
    QtTranscriptCopyOverlay overlay{queue, pasteboard};
};

TEST_F(QtTranscriptCopyOverlayTest, HidesThreeSecondsAfterTheLastShowOrTheLastHover) {
    struct Step {
        std::function<void()> act;
        std::chrono::milliseconds then;
        bool shown;
    };
    const Step steps[] = {
        {[&] { overlay.show("first"); }, 2000ms, true},
        {[&] { overlay.show("second"); }, 2500ms, true}, // the count starts again
        {[] {}, 600ms, false},
        {[&] { overlay.show("third"); }, 1000ms, true},
        {[&] { overlay.hover(true); }, 10000ms, true}, // held while the pointer rests on it
        {[&] { overlay.hover(false); }, 2900ms, true},
        {[] {}, 200ms, false},
        {[&] {
             overlay.show("fourth");
             overlay.hover(true);
             overlay.hide();
         },
         0ms, false}, // hide() acts at once, pointer or not
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].act();
        queue.advance(steps[i].then);
        EXPECT_EQ(overlay.isShown(), steps[i].shown) << "step " << i;
    }
}

TEST_F(QtTranscriptCopyOverlayTest, CopiesTheWholeTranscriptAndResetsOnTheNextShow) {
    std::string transcript;
    for (int i = 0; i < 500; ++i)
        transcript += static_cast<char>('a' + i % 26);
    overlay.show(transcript);
    EXPECT_FALSE(overlay.state().copied);
    overlay.copy();
    EXPECT_TRUE(overlay.state().copied);
    EXPECT_EQ(pasteboard.string(), transcript);
    overlay.show("next");
    EXPECT_FALSE(overlay.state().copied);

    pasteboard.refuseWrites = true;
    overlay.copy();
    EXPECT_FALSE(overlay.state().copied);
}

TEST_F(QtTranscriptCopyOverlayTest, ThePointerOverThePanelHoldsIt) {
    overlay.show("held by the pointer");
    ASSERT_TRUE(processEventsUntil([&] { return overlay.isShown(); }));
    const platform::Rect area = currentMonitors().front().workArea;
    EXPECT_EQ(overlay.panel()->geometry(),
              QRect(area.x + area.width / 2 - 186, area.y + area.height - 38 - 100, 372, 100));
    QCursor::setPos(overlay.panel()->geometry().center());
    processEventsUntil([] { return false; }, 300);
    queue.advance(4s);
    EXPECT_TRUE(overlay.isShown());
    QCursor::setPos(5, 5);
    processEventsUntil([] { return false; }, 300);
    queue.advance(3s);
    EXPECT_FALSE(overlay.isShown());
}

} // namespace
} // namespace vellorquin::ui
