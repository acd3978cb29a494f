#include "platform/x11/x11_window_system.h"
#include "testing/build_paths.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "testing/x11_test_support.h"

#include <X11/keysym.h>
#include <chrono>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually; // the window manager acts on requests in its own time
using testing_support::FakeUser;
using testing_support::HelperProgram;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;

// The next line a test window prints about a key it received.
std::string nextLine(HelperProgram& window);

class WindowSystemTest : public ::testing::Test {
protected:
    WindowSystemTest() {
        std::filesystem::create_directories(dir / "data/applications");
        writeFile(dir / "data/applications/org.example.Notes.desktop",
                  "[Desktop Entry]\nType=Application\nName=Notes\nName[de]=Notizen\nExec=notes\n");
        writeFile(dir / "data/applications/org.example.Term.desktop",
                  "[Desktop Entry]\nType=Application\nName=Example Terminal\nExec=example-term\n"
                  "Categories=System;TerminalEmulator;\nStartupWMClass=Example-term\n");
    }

    TempDir dir;
    ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").c_str()};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", (dir / "none").c_str()};
    ScopedEnv language{"LC_ALL", "de_DE.UTF-8"};
    X11WindowSystem windows;
};

TEST_F(WindowSystemTest, FrontApplicationIsTheActiveWindowsInstalledApplication) {
    struct Case {
        std::vector<std::string> arguments;
        ApplicationIdentity expected;
    };
    const Case cases[] = {
        {{"--class", "notes", "Notes", "--gtk-id", "org.example.Notes"},
         {"org.example.Notes", "Notizen", false}},
        // No _NET_WM_PID: the X server still knows the client's process.
        {{"--class", "example-term", "Example-term", "--pid", "none"},
         {"org.example.Term", "Example Terminal", true}},
        {{"--class", "mystery", "Mystery"}, {std::nullopt, "Mystery", false}},
    };
    for (const auto& c : cases) {
        HelperProgram window(testing_support::build_paths::kX11TestWindow, c.arguments);
        ASSERT_TRUE(windows.activate(window.window()));
        ASSERT_TRUE(eventually([&] {
            const auto front = windows.frontApplication();
            return front && front->window == window.window();
        }));
        const auto front = windows.frontApplication();
        EXPECT_EQ(front->pid, window.pid());
        EXPECT_EQ(front->identity, c.expected) << c.arguments[1];
    }
    EXPECT_FALSE(windows.activate(0x7ffffff));
}

TEST_F(WindowSystemTest, PasteKeystrokeReachesTheFocusedWindowAfterHeldModifiersComeUp) {
    HelperProgram window(testing_support::build_paths::kX11TestWindow, {"--class", "notes", "Notes"});
    ASSERT_TRUE(windows.activate(window.window()));
    ASSERT_TRUE(eventually([&] {
        const auto front = windows.frontApplication();
        return front && front->window == window.window();
    }));

    EXPECT_EQ(windows.sendPasteKeystroke(false), WindowSystem::Keystroke::sent);
    EXPECT_EQ(nextLine(window), "key v " + std::to_string(ControlMask));
    EXPECT_EQ(windows.sendPasteKeystroke(true), WindowSystem::Keystroke::sent);
    EXPECT_EQ(nextLine(window), "key v " + std::to_string(ControlMask | ShiftMask));

    // The user still holds Alt from a shortcut and lets go a moment later.
    FakeUser user;
    user.key(XK_Alt_L, true);
    std::jthread release([&] {
        std::this_thread::sleep_for(200ms);
        FakeUser other;
        other.key(XK_Alt_L, false);
    });
    EXPECT_EQ(windows.sendPasteKeystroke(false), WindowSystem::Keystroke::sent);
    EXPECT_EQ(nextLine(window), "key v " + std::to_string(ControlMask));
}

TEST_F(WindowSystemTest, LayoutWithoutVCannotPaste) {
    FakeUser user;
    KeySym replacement = XK_F14;
    XChangeKeyboardMapping(user.display(), XKeysymToKeycode(user.display(), XK_v), 1, &replacement, 1);
    XSync(user.display(), False);
    EXPECT_EQ(windows.sendPasteKeystroke(false), WindowSystem::Keystroke::noKey);
}

TEST_F(WindowSystemTest, MonitorsComeInDisplayOrderWithTheirUsableAreas) {
    const std::vector<Monitor> monitors = windows.monitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].name, "left");
    EXPECT_EQ(monitors[0].frame, (Rect{0, 0, 1280, 1024}));
    EXPECT_EQ(monitors[1].name, "right");
    EXPECT_EQ(monitors[1].frame, (Rect{1280, 0, 1280, 1024}));
    EXPECT_EQ(monitors[1].workArea, monitors[1].frame); // the window manager runs no panel
}

TEST_F(WindowSystemTest, ApplicationWindowIsPlacedAndMadeFullScreenOnTheSecondMonitor) {
    HelperProgram dialog(testing_support::build_paths::kX11TestWindow,
                         {"--class", "notes", "Notes", "--type", "dialog"});
    HelperProgram window(testing_support::build_paths::kX11TestWindow,
                         {"--class", "notes", "Notes", "--gtk-id", "org.example.Notes", "--size", "500x400"});
    ASSERT_TRUE(eventually([&] { return windows.frame(window.window()).has_value(); }));

    // Found by process and by desktop-file id; the dialog is no application window.
    ASSERT_TRUE(eventually([&] {
        return windows.applicationWindow({window.pid(), std::nullopt}).has_value();
    }));
    EXPECT_EQ(windows.applicationWindow({window.pid(), std::nullopt}), window.window());
    EXPECT_EQ(windows.applicationWindow({dialog.pid(), std::nullopt}), std::nullopt);
    EXPECT_EQ(windows.applicationWindow({std::nullopt, "org.example.Notes"}), window.window());
    EXPECT_EQ(windows.applicationWindow({std::nullopt, "org.example.Other"}), std::nullopt);

    const Monitor second = windows.monitors()[1];
    const Rect target{second.workArea.x, second.workArea.y, 500, 400};
    ASSERT_TRUE(windows.moveResize(window.window(), target));
    EXPECT_TRUE(eventually([&] { return windows.frame(window.window()) == target; }))
        << windows.frame(window.window())->x << "," << windows.frame(window.window())->y << " "
        << windows.frame(window.window())->width << "x" << windows.frame(window.window())->height;

    EXPECT_EQ(windows.isFullscreen(window.window()), false);
    ASSERT_TRUE(windows.requestFullscreen(window.window(), true));
    EXPECT_TRUE(eventually([&] { return windows.isFullscreen(window.window()) == true; }));
    EXPECT_TRUE(eventually([&] { return windows.frame(window.window()) == second.frame; }));
    ASSERT_TRUE(windows.requestFullscreen(window.window(), false));
    EXPECT_TRUE(eventually([&] { return windows.isFullscreen(window.window()) == false; }));
    EXPECT_TRUE(eventually([&] { return windows.frame(window.window()) == target; }));
}

TEST_F(WindowSystemTest, GoneWindowsAndProcessesReadAsAbsent) {
    std::optional<WindowId> id;
    pid_t pid = 0;
    {
        HelperProgram window(testing_support::build_paths::kX11TestWindow, {});
        id = window.window();
        pid = window.pid();
        EXPECT_TRUE(windows.isRunning({pid, std::nullopt}));
    }
    EXPECT_FALSE(windows.isRunning({pid, std::nullopt}));
    EXPECT_TRUE(windows.isRunning({std::nullopt, "org.example.Notes"}));
    EXPECT_TRUE(eventually([&] { return !windows.frame(*id).has_value(); }));
    EXPECT_EQ(windows.isFullscreen(*id), std::nullopt);
    EXPECT_FALSE(windows.requestFullscreen(*id, true));
    EXPECT_FALSE(windows.moveResize(*id, {0, 0, 100, 100}));
}

std::string nextLine(HelperProgram& window) {
    for (;;) {
        std::string line = window.readLine();
        if (line.empty() || line.starts_with("key v"))
            return line;
    }
}

} // namespace
} // namespace platform
