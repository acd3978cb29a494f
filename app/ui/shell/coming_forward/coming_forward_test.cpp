// The interface on Qt's X11 platform on the private X session of testing/with-x11-display (openbox), asked to
// bring its window forward while the window is not on the screen. The window manager maps the window and the
// user goes on to another program before Lumaret sees its window mapped, as on a loaded machine: the test
// holds Lumaret's event loop until then. Lumaret then neither takes the keyboard from that program nor raises
// its window over it. The requests are those that bring the window forward (Application::showWindow, for the
// start, the tray's Show and a later start, and the store's activation for a link's command), from each state
// in which the window is not on the screen.
#include "app/core/app_store.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/shell_test_fixture.h"
#include "platform/qt/qt_window_requests.h"
#include "platform/x11/x11_window_system.h"
#include "testing/build_paths.h"

#include <QApplication>
#include <QWindow>
#include <algorithm>
#include <string>
#include <vector>
// Last: Xlib's macros (None, Bool) would rename what the headers above declare.
#include "testing/x11_test_support.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

namespace vellorquin::ui {
namespace {

using testing_support::eventually;

enum class Before { neverShown, closed, minimized };
enum class Request { showWindow, link };

struct Case {
    const char* name;
    Before before;
    Request request;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
    {"StartUp", Before::neverShown, Request::showWindow},
    {"ShownAfterClosing", Before::closed, Request::showWindow},
    {"ShownAfterMinimizing", Before::minimized, Request::showWindow},
    {"LinkBeforeTheFirstShow", Before::neverShown, Request::link},
    {"LinkAfterClosing", Before::closed, Request::link},
    {"LinkAfterMinimizing", Before::minimized, Request::link},
};

class ComingForward : public ShellTest, public ::testing::WithParamInterface<Case> {
protected:
    ComingForward() {
        realDesktop = [this](Application::Desktop& desktop) { desktop.windows = &x11; };
        // As the program: closing the window does not quit.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    MainWindow& window() { return application->window(); }

    bool viewable(Window id) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(user.display(), id, &attributes) && attributes.map_state == IsViewable;
    }
    bool isActive(platform::WindowId id) {
        const auto front = x11.frontApplication();
        return front && front->window == id;
    }
    bool exposed() { return window().windowHandle() && window().windowHandle()->isExposed(); }

    // Shows the window as the user would and waits until the window manager has made it the active one.
    ::testing::AssertionResult showAndWait() {
        application->showWindow();
        if (!settleUntil([&] { return exposed() && isActive(window().winId()); }, 120'000))
            return ::testing::AssertionFailure() << "the window never became the active one";
        return ::testing::AssertionSuccess();
    }

    // The clients' windows from the bottom of the stack to its top.
    std::vector<Window> stacking() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::vector<Window> bottomUp;
        Display* display = user.display();
        if (XGetWindowProperty(display, DefaultRootWindow(display),
                               XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), 0, 4096, False,
                               XA_WINDOW, &type, &format, &count, &remaining, &data) == Success &&
            data != nullptr && format == 32) {
            const auto* ids = reinterpret_cast<const unsigned long*>(data);
            bottomUp.assign(ids, ids + count);
        }
        if (data != nullptr)
            XFree(data);
        return bottomUp;
    }

    // Returns once the window manager has handled everything the server gave it so far: it has moved `id`
    // by a pixel, which it does in turn.
    ::testing::AssertionResult windowManagerCaughtUp(platform::WindowId id) {
        const std::optional<platform::Rect> frame = x11.frame(id);
        if (!frame)
            return ::testing::AssertionFailure() << "the window is gone";
        platform::Rect moved = *frame;
        moved.x += moved.x > 0 ? -1 : 1;
        x11.moveResize(id, moved);
        if (!eventually([&] { return x11.frame(id) == moved; }))
            return ::testing::AssertionFailure() << "the window manager never moved the window";
        return ::testing::AssertionSuccess();
    }

    platform::X11WindowSystem x11;
    testing_support::FakeUser user;
};

TEST_P(ComingForward, LeavesTheKeyboardWithTheProgramTheUserWentToBeforeTheWindowReachedTheScreen) {
    const Case& c = GetParam();
    start();
    testing_support::HelperProgram terminal(testing_support::build_paths::kX11TestWindow,
                                            {"--title", "Terminal"});
    switch (c.before) {
    case Before::neverShown:
        break;
    case Before::closed:
        ASSERT_TRUE(showAndWait());
        window().close();
        ASSERT_TRUE(settleUntil([&] { return !viewable(window().winId()); }, 120'000));
        break;
    case Before::minimized:
        ASSERT_TRUE(showAndWait());
        window().showMinimized();
        ASSERT_TRUE(settleUntil([&] { return !exposed() && !viewable(window().winId()); }, 120'000));
        break;
    }
    // Where the user types when the request comes.
    ASSERT_TRUE(x11.activate(terminal.window()));
    ASSERT_TRUE(eventually([&] { return isActive(terminal.window()); }));
    settle();

    switch (c.request) {
    case Request::showWindow:
        application->showWindow();
        break;
    case Request::link:
        store().executeCommandURL("vellorquin://settings");
        break;
    }
    // From here on Lumaret's event loop is held: it does not see its window mapped until the user has gone
    // on. Qt maps a window it shows at once, and one it restores from its icon on the loop's next turn: that
    // request is sent here.
    if (c.before == Before::minimized)
        platform::settleQtWindowRequests();
    const Window main = window().winId();
    ASSERT_TRUE(eventually([&] { return viewable(main); })) << "the window manager never mapped the window";
    testing_support::HelperProgram editor(testing_support::build_paths::kX11TestWindow,
                                          {"--title", "Editor"});
    ASSERT_TRUE(x11.activate(editor.window()));
    ASSERT_TRUE(eventually([&] { return isActive(editor.window()); }));

    ASSERT_TRUE(settleUntil([&] { return exposed(); }, 120'000));
    settle();
    // What Lumaret asked has reached the server, then the window manager.
    platform::settleQtWindowRequests();
    ASSERT_TRUE(windowManagerCaughtUp(editor.window()));

    const std::vector<Window> stack = stacking();
    const auto place = [&](Window id) { return std::find(stack.begin(), stack.end(), id) - stack.begin(); };
    EXPECT_LT(place(main), place(editor.window())) << "Lumaret's window was raised over the editor";
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(user.display(), &focus, &revert);
    ASSERT_EQ(focus, editor.window()) << "Lumaret's window (" << main << ") took the keyboard";
    // What the user types goes on reaching the editor.
    user.press({}, XK_Tab);
    EXPECT_EQ(editor.readLine(), "key Tab 0");
}

std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, ComingForward, ::testing::ValuesIn(kCases), caseName);

} // namespace
} // namespace vellorquin::ui
