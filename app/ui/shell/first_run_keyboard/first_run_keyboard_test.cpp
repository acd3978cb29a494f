// The real program started by a new user on the private X session of testing/with-x11-display (openbox): the
// first-run guide opens by itself over the main window, and the keys the user presses reach it, whichever of
// the two windows the window manager happened to activate last. Which one that is changes from start to
// start, so the program is started several times.
#include "platform/user_defaults.h"
#include "platform/x11/x11_window_system.h"
#include "testing/running_lumaret.h"
#include "testing/x11_test_support.h"

#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

constexpr std::string_view kGuideDone = "didCompleteWelcomeGuideV1";

TEST(FirstRunKeyboard, TheGuideHasTheKeyboardAtEveryStart) {
    constexpr int kStarts = 8;
    platform::X11WindowSystem windows;
    testing_support::FakeUser user;
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        testing_support::RunningLumaret lumaret;
        platform::UserDefaults().remove(kGuideDone); // a new user
        lumaret.start();
        ASSERT_TRUE(eventually([&] {
            const auto front = windows.frontApplication();
            return front && front->pid == lumaret.pid();
        })) << "no window of Lumaret became the active one; Lumaret said:\n"
            << lumaret.log();

        // Escape closes the guide, which marks it done. A user who sees nothing happen presses it again; the
        // keys reach the main window meanwhile only while the guide is on its way, never for good. On a
        // loaded machine the guide can be on its way for many seconds: only a hang ends the presses.
        bool closed = false;
        for (const auto deadline = std::chrono::steady_clock::now() + testing_support::kHangLimit;
             !closed && std::chrono::steady_clock::now() < deadline;) {
            user.press({}, XK_Escape);
            closed = eventually([] { return platform::UserDefaults().flag(kGuideDone); }, 500ms);
        }
        EXPECT_TRUE(closed) << "the keys never reached the guide; Lumaret said:\n" << lumaret.log();
    }
}

} // namespace
