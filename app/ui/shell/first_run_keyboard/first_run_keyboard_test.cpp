// The real program started by a new user on the private X session of testing/with-x11-display (openbox): the
// first-run guide opens by itself over the main window, takes the keyboard and keeps it until it closes: the
// main window, whose keys the guide blocks, never takes it from the guide, and the one Escape the user
// presses reaches the guide. The order in which the window manager maps and activates the two windows changes
// from start to start, so the program is started several times.
#include "platform/user_defaults.h"
#include "platform/x11/x11_window_system.h"
#include "testing/running_lumaret.h"
#include "testing/x11_test_support.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using testing_support::eventually;

constexpr std::string_view kGuideDone = "didCompleteWelcomeGuideV1";

TEST(FirstRunKeyboard, TheGuideKeepsTheKeyboardFromItsFirstShowUntilItCloses) {
    constexpr int kStarts = 8;
    platform::X11WindowSystem windows;
    testing_support::FakeUser user;
    Display* display = user.display();
    const auto viewable = [display](Window window) {
        XWindowAttributes attributes;
        return window != 0 && XGetWindowAttributes(display, window, &attributes) &&
               attributes.map_state == IsViewable;
    };
    // The window a dialog stands over; none for a window of its own.
    const auto over = [display](Window window) -> Window {
        Window parent = 0;
        return XGetTransientForHint(display, window, &parent) ? parent : 0;
    };
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        testing_support::RunningLumaret lumaret;
        platform::UserDefaults().remove(kGuideDone); // a new user
        lumaret.start();
        // Watched until the guide has the keyboard over the shown main window: from the guide's first show
        // on, Lumaret's active window is the guide alone.
        platform::WindowId guide = 0;
        bool mainTookIt = false;
        ASSERT_TRUE(eventually([&] {
            const auto front = windows.frontApplication();
            if (!front || front->pid != lumaret.pid() || !viewable(front->window))
                return false;
            if (over(front->window) == 0) {
                mainTookIt = mainTookIt || guide != 0;
                return false;
            }
            guide = front->window;
            return viewable(over(guide));
        })) << "the guide never had the keyboard over the main window; Lumaret said:\n"
            << lumaret.log();
        EXPECT_FALSE(mainTookIt) << "the main window took the keyboard from the guide";

        user.press({}, XK_Escape);
        EXPECT_TRUE(eventually([] { return platform::UserDefaults().flag(kGuideDone); }))
            << "the Escape never reached the guide; Lumaret said:\n"
            << lumaret.log();
    }
}

} // namespace
