// The real program on the private X session of testing/with-x11-display (openbox) while the user types in
// another program: a link's command or an opened file, handed over by a later start, makes Lumaret show an
// approval, which takes the keyboard. Once it closes, however it closes, the keyboard is the other program's
// again: what the user types next reaches that program, not a button of Lumaret's window.
#include "platform/x11/x11_window_system.h"
#include "testing/running_lumaret.h"
#include "testing/x11_test_support.h"

#include <X11/keysym.h>

namespace {

using testing_support::eventually;
using testing_support::HelperProgram;
using testing_support::kHangLimit;

enum class Close { space, enter, escape, windowManager, allow };

class KeyboardReturn : public ::testing::Test {
protected:
    std::optional<platform::FrontApplication> front() { return windows.frontApplication(); }

    bool isActive(platform::WindowId window) {
        const auto active = front();
        return active && active->window == window;
    }

    // Starts Lumaret again with `arguments`, as the desktop does for a link or a file: the start hands them
    // to the running program and ends.
    ::testing::AssertionResult handOver(const std::vector<std::string>& arguments) {
        platform::SpawnOptions options;
        options.executable = testing_support::build_paths::kLumaret;
        options.arguments = arguments;
        options.environment = platform::currentEnvironment();
        platform::Subprocess later(options);
        const auto status = later.waitFor(kHangLimit);
        if (status && status->succeeded())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the later start did not hand over " << arguments.front();
    }

    // Asks the window manager to close the window, as its close button does.
    void closeByWindowManager(platform::WindowId window) {
        Display* display = user.display();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2; // a pager, acting for the user
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display, False);
    }

    std::string log() { return lumaret.log(); }

    testing_support::RunningLumaret lumaret;
    platform::X11WindowSystem windows;
    testing_support::FakeUser user;
};

TEST_F(KeyboardReturn, AnApprovalGivesTheKeyboardBackToTheProgramItTookItFrom) {
    struct Case {
        const char* name;
        std::vector<std::string> handed; // "file" stands for an audio file's path
        Close close;
        bool lumaretWasActive = false;
    };
    const Case cases[] = {
        {"a link's command, Space", {"vellorquin://start"}, Close::space},
        {"a link's command, Enter", {"vellorquin://start"}, Close::enter},
        {"a link's command, Escape", {"vellorquin://start"}, Close::escape},
        {"a link's command, closed by the window manager", {"vellorquin://start"}, Close::windowManager},
        // Allowed with Tab and Space: stopping while nothing records does nothing.
        {"a link's command, allowed", {"vellorquin://stop"}, Close::allow},
        {"an opened file, Space", {"file"}, Close::space},
        {"a link's command while Lumaret had the keyboard", {"vellorquin://start"}, Close::space, true},
    };
    const std::filesystem::path file = lumaret.dir / "note.wav";
    testing_support::writeFile(file, "RIFF");
    lumaret.start();
    std::optional<platform::WindowId> main;
    ASSERT_TRUE(eventually([&] {
        main = windows.applicationWindow({lumaret.pid(), std::nullopt});
        return main && isActive(*main);
    })) << "Lumaret's window never became the active one; Lumaret said:\n"
        << log();
    HelperProgram editor(testing_support::build_paths::kX11TestWindow, {"--title", "Editor"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::WindowId before = c.lumaretWasActive ? *main : editor.window();
        ASSERT_TRUE(windows.activate(before));
        ASSERT_TRUE(eventually([&] { return isActive(before); }));

        std::vector<std::string> handed = c.handed;
        if (handed.front() == "file")
            handed.front() = file.string();
        ASSERT_TRUE(handOver(handed));
        std::optional<platform::WindowId> approval;
        ASSERT_TRUE(eventually([&] {
            const auto active = front();
            if (active && active->pid == lumaret.pid() && active->window != *main)
                approval = active->window;
            return approval.has_value();
        })) << "no approval took the keyboard; Lumaret said:\n"
            << log();

        switch (c.close) {
        case Close::space:
            user.press({}, XK_space);
            break;
        case Close::enter:
            user.press({}, XK_Return);
            break;
        case Close::escape:
            user.press({}, XK_Escape);
            break;
        case Close::windowManager:
            closeByWindowManager(*approval);
            break;
        case Close::allow:
            user.press({}, XK_Tab);
            user.press({}, XK_space);
            break;
        }
        ASSERT_TRUE(eventually([&] { return !windows.frame(*approval); }))
            << "the approval stayed open; Lumaret said:\n"
            << log();
        if (!eventually([&] { return isActive(before); })) {
            ADD_FAILURE() << "the keyboard stayed with window " << (front() ? front()->window : 0)
                          << "; Lumaret said:\n"
                          << log();
            continue;
        }
        if (c.lumaretWasActive)
            continue;
        // The rest of what the user types: keys that would press Lumaret's focused button reach the editor.
        for (const auto& [key, name] :
             {std::pair{XK_Tab, "Tab"}, {XK_space, "space"}, {XK_Return, "Return"}}) {
            user.press({}, key);
            EXPECT_EQ(editor.readLine(), std::string("key ") + name + " 0");
        }
    }
}

} // namespace
