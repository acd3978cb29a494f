// The real program's warning before a quit that would lose typed text, on the two monitors of the private X
// session of testing/with-x11-display (openbox): the user types a workflow's name with the keyboard (Tab
// reaches the controls, the accessibility bus tells which one has the focus) and presses Ctrl+Q. The warning
// opens over the main window, centred on it, on its monitor, whichever monitor the pointer is on, as a dialog
// of that window with a title of its own.
#include "platform/atspi/atspi_accessibility_bridge.h"
#include "platform/x11/x11_window_system.h"
#include "testing/running_lumaret.h"
#include "testing/x11_test_support.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::kHangLimit;

class QuitWarning : public ::testing::Test {
protected:
    std::optional<platform::FrontApplication> front() {
        const auto active = windows.frontApplication();
        return active && active->pid == lumaret.pid() ? active : std::nullopt;
    }

    // The name of the control that has the focus once it is another than `previous`; none when the focus
    // has not moved within a few seconds.
    std::optional<std::pair<platform::AccessibleElement, std::string>>
    focusAfter(const std::optional<platform::AccessibleElement>& previous) {
        std::optional<platform::AccessibleElement> element;
        std::optional<std::string> name;
        eventually(
            [&] {
                if (!element || element == previous)
                    element = bridge.focusedElement(lumaret.pid());
                if (element && element != previous && !name)
                    name = bridge.text(*element, platform::AccessibleText::name);
                return name.has_value();
            },
            3s);
        if (!name)
            return std::nullopt;
        return std::pair{*element, *name};
    }

    // Presses Tab until the control named `wanted` has the focus. The window's first focus is not told when
    // it comes before the program's accessibility is up: until a focus is seen, Tab is pressed every few
    // seconds; after that each Tab is waited for, so that none is skipped.
    bool tabTo(const std::string& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        for (int presses = 0; presses < 200 && std::chrono::steady_clock::now() < deadline; ++presses) {
            if (const auto next = focusAfter(focused_ ? std::optional(focused_->first) : std::nullopt)) {
                focused_ = next;
                if (focused_->second == wanted)
                    return true;
            }
            user.press({}, XK_Tab);
        }
        return false;
    }

    std::string title(platform::WindowId window) {
        Display* display = user.display();
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            text.assign(reinterpret_cast<const char*>(data), items);
            XFree(data);
        }
        return text;
    }

    platform::WindowId transientFor(platform::WindowId window) {
        Window parent = 0;
        return XGetTransientForHint(user.display(), window, &parent) ? parent : 0;
    }

    static bool contains(const platform::Rect& area, int x, int y) {
        return x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
    }

    std::string log() { return lumaret.log(); }

    testing_support::RunningLumaret lumaret;
    platform::AtspiAccessibilityBridge bridge;
    platform::X11WindowSystem windows;
    testing_support::FakeUser user;
    std::optional<std::pair<platform::AccessibleElement, std::string>> focused_;
};

TEST_F(QuitWarning, OpensCentredOverTheMainWindowOnItsMonitor) {
    const std::vector<platform::Monitor> monitors = windows.monitors();
    ASSERT_EQ(monitors.size(), 2u);
    const platform::Rect left =
        monitors[0].frame.x < monitors[1].frame.x ? monitors[0].frame : monitors[1].frame;
    const platform::Rect right =
        monitors[0].frame.x < monitors[1].frame.x ? monitors[1].frame : monitors[0].frame;

    lumaret.start();
    ASSERT_TRUE(eventually([&] { return front().has_value(); }))
        << "Lumaret's window never became the active one; Lumaret said:\n"
        << log();
    const platform::WindowId main = front()->window;
    // The window on the right monitor, the pointer on the left one.
    const platform::Rect placed{right.x + 60, right.y + 80, 1120, 760};
    ASSERT_TRUE(windows.moveResize(main, placed));
    ASSERT_TRUE(eventually([&] {
        const auto frame = windows.frame(main);
        return frame && frame->x == placed.x && frame->y == placed.y;
    })) << "the window manager did not move the window";
    XTestFakeMotionEvent(user.display(), -1, left.x + 200, left.y + 300, CurrentTime);
    XSync(user.display(), False);

    ASSERT_TRUE(tabTo("Workflows")) << "Tab never reached the Workflows row; Lumaret said:\n" << log();
    user.press({}, XK_space);
    ASSERT_TRUE(tabTo("Name")) << "Tab never reached the workflow's name; Lumaret said:\n" << log();
    user.press({}, XK_x);
    // With the accessibility bus on, Qt holds each key press until the bus has answered for it (longer on
    // a loaded machine), while a shortcut acts at once: Ctrl+Q pressed right after would quit before the
    // letter is typed. A user presses it once the letter is in the field.
    ASSERT_TRUE(eventually([&] {
        return bridge.text(focused_->first, platform::AccessibleText::value) == "x";
    })) << "the name never read \"x\"; Lumaret said:\n"
        << log();
    user.press({XK_Control_L}, XK_q);

    std::optional<platform::FrontApplication> warning;
    ASSERT_TRUE(eventually([&] {
        warning = front();
        return warning && warning->window != main;
    })) << "no warning took the keyboard; Lumaret said:\n"
        << log();
    EXPECT_EQ(title(warning->window), "Unsaved changes");
    EXPECT_EQ(transientFor(warning->window), main) << "a dialog of the main window";
    std::optional<platform::Rect> mainFrame = windows.frame(main);
    std::optional<platform::Rect> shown;
    // Placed once the window manager has mapped it.
    ASSERT_TRUE(eventually(
        [&] {
            shown = windows.frame(warning->window);
            return shown && shown->width > 1 && contains(*mainFrame, shown->x + shown->width / 2, shown->y);
        },
        10s))
        << "the warning is at " << (shown ? shown->x : -1) << "," << (shown ? shown->y : -1)
        << ", the main window at " << mainFrame->x << "," << mainFrame->y;
    const int warningCentre = shown->x + shown->width / 2;
    const int windowCentre = mainFrame->x + mainFrame->width / 2;
    EXPECT_LE(std::abs(warningCentre - windowCentre), 16) << "centred across the main window";
    EXPECT_TRUE(contains(right, warningCentre, shown->y + shown->height / 2)) << "on the window's monitor";
}

} // namespace
