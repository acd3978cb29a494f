// The real program's warning before a quit that would lose typed text, on the two monitors of the private X
// session of testing/with-x11-display (openbox): the user types a workflow's name with the keyboard (Tab
// reaches the controls, the accessibility bus tells which one has the focus) and presses Ctrl+Q. The warning
// opens over the main window, centred on it, on its monitor, whichever monitor the pointer is on, as a dialog
// of that window with a title of its own. So do the file dialogs and the list of applications, which the
// program's services make before the window is there.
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

    // The two monitors, left and right.
    std::pair<platform::Rect, platform::Rect> monitorsLeftAndRight() {
        const std::vector<platform::Monitor> monitors = windows.monitors();
        EXPECT_EQ(monitors.size(), 2u);
        if (monitors.size() != 2)
            return {};
        if (monitors[0].frame.x < monitors[1].frame.x)
            return {monitors[0].frame, monitors[1].frame};
        return {monitors[1].frame, monitors[0].frame};
    }

    // Starts the program, puts its window on `home` and the pointer on `away`; the main window.
    platform::WindowId startOn(const platform::Rect& home, const platform::Rect& away) {
        lumaret.start();
        if (!eventually([&] { return front().has_value(); })) {
            ADD_FAILURE() << "Lumaret's window never became the active one; Lumaret said:\n" << log();
            return 0;
        }
        const platform::WindowId main = front()->window;
        const platform::Rect placed{home.x + 60, home.y + 80, 1120, 760};
        // A request that comes while the window manager still places the new window is undone by that
        // placement: it is made again until the window is where it was asked to be.
        auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(windows.moveResize(main, placed));
        EXPECT_TRUE(eventually([&] {
            const auto frame = windows.frame(main);
            if (frame && frame->x == placed.x && frame->y == placed.y)
                return true;
            if (std::chrono::steady_clock::now() - asked > 500ms) {
                asked = std::chrono::steady_clock::now();
                windows.moveResize(main, placed);
            }
            return false;
        })) << "the window manager did not move the window";
        XTestFakeMotionEvent(user.display(), -1, away.x + 200, away.y + 300, CurrentTime);
        XSync(user.display(), False);
        return main;
    }

    // Waits until a window other than `main` has the keyboard and is placed; its frame.
    std::optional<platform::Rect> dialogOver(platform::WindowId main, platform::WindowId& dialog) {
        std::optional<platform::FrontApplication> shown;
        if (!eventually([&] {
                shown = front();
                return shown && shown->window != main;
            })) {
            ADD_FAILURE() << "no dialog took the keyboard; Lumaret said:\n" << log();
            return std::nullopt;
        }
        dialog = shown->window;
        const std::optional<platform::Rect> mainFrame = windows.frame(main);
        std::optional<platform::Rect> frame;
        // Placed once the window manager has mapped it.
        if (!eventually(
                [&] {
                    frame = windows.frame(dialog);
                    return frame && frame->width > 1 && mainFrame &&
                           contains(*mainFrame, frame->x + frame->width / 2, frame->y);
                },
                10s))
            ADD_FAILURE() << "the dialog is at " << (frame ? frame->x : -1) << "," << (frame ? frame->y : -1)
                          << ", the main window at " << (mainFrame ? mainFrame->x : -1) << ","
                          << (mainFrame ? mainFrame->y : -1);
        return frame;
    }

    std::string log() { return lumaret.log(); }

    testing_support::RunningLumaret lumaret;
    platform::AtspiAccessibilityBridge bridge;
    platform::X11WindowSystem windows;
    testing_support::FakeUser user;
    std::optional<std::pair<platform::AccessibleElement, std::string>> focused_;
};

TEST_F(QuitWarning, OpensCentredOverTheMainWindowOnItsMonitor) {
    const auto [left, right] = monitorsLeftAndRight();
    // The window on the right monitor, the pointer on the left one.
    const platform::WindowId main = startOn(right, left);
    ASSERT_NE(main, 0u);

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

    platform::WindowId warning = 0;
    const std::optional<platform::Rect> shown = dialogOver(main, warning);
    ASSERT_TRUE(shown);
    EXPECT_EQ(title(warning), "Unsaved changes");
    EXPECT_EQ(transientFor(warning), main) << "a dialog of the main window";
    const platform::Rect mainFrame = *windows.frame(main);
    const int warningCentre = shown->x + shown->width / 2;
    const int windowCentre = mainFrame.x + mainFrame.width / 2;
    EXPECT_LE(std::abs(warningCentre - windowCentre), 16) << "centred across the main window";
    EXPECT_TRUE(contains(right, warningCentre, shown->y + shown->height / 2)) << "on the window's monitor";
}

// The program's choosers, made with its services before the window: every file dialog goes through the one
// file chooser (Import audio or video, Ctrl+O, stands for them all), and Workflows' "Choose app…" through the
// application chooser. With the window on the left monitor and the pointer on the right one, each opened on
// the right. (Every window of the interface: every_window/every_window_test.cpp.)
class Chooser : public QuitWarning {
protected:
    // The dialog that opened over `main`, on `monitor`, closed again with Escape.
    void expectOver(platform::WindowId main, const platform::Rect& monitor, const std::string& wantedTitle) {
        platform::WindowId dialog = 0;
        const std::optional<platform::Rect> shown = dialogOver(main, dialog);
        ASSERT_TRUE(shown);
        if (!wantedTitle.empty()) {
            EXPECT_EQ(title(dialog), wantedTitle);
        }
        EXPECT_EQ(transientFor(dialog), main) << "a dialog of the main window";
        EXPECT_TRUE(contains(monitor, shown->x + shown->width / 2, shown->y + shown->height / 2))
            << "on the window's monitor";
        user.press({}, XK_Escape);
        EXPECT_TRUE(eventually([&] {
            const auto active = front();
            return active && active->window == main;
        })) << "the dialog closed and the keyboard came back";
    }
};
using FileDialog = Chooser;
using ApplicationChooser = Chooser;

TEST_F(FileDialog, OpensOverTheMainWindowOnItsMonitor) {
    const auto [left, right] = monitorsLeftAndRight();
    const platform::WindowId main = startOn(left, right);
    ASSERT_NE(main, 0u);
    user.press({XK_Control_L}, XK_o);
    expectOver(main, left, "");
}

// A new workflow's action made "Open app" with the keyboard, as a new user does.
TEST_F(ApplicationChooser, OpensOverTheMainWindowOnItsMonitor) {
    const auto [left, right] = monitorsLeftAndRight();
    const platform::WindowId main = startOn(left, right);
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(tabTo("Workflows")) << "Tab never reached the Workflows row; Lumaret said:\n" << log();
    user.press({}, XK_space);
    ASSERT_TRUE(tabTo("Add action")) << "Tab never reached Add action; Lumaret said:\n" << log();
    user.press({}, XK_space);
    ASSERT_TRUE(tabTo("Action")) << "Tab never reached the action's kind; Lumaret said:\n" << log();
    user.press({}, XK_Home); // "Open app", the first kind
    ASSERT_TRUE(tabTo("Choose app\u2026")) << "Tab never reached Choose app; Lumaret said:\n" << log();
    user.press({}, XK_space);
    expectOver(main, left, "Choose app");
}

} // namespace
