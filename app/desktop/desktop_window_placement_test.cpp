#include "app/desktop/desktop_window_placement.h"
#include "app/library/provider_error.h"
#include "platform/x11/x11_window_system.h"
#include "testing/build_paths.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/x11_test_support.h"

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using platform::Monitor;
using platform::Rect;

// A desktop whose window appears, moves and changes state as scripted.
class ScriptedWindows final : public platform::WindowSystem {
public:
    std::optional<platform::FrontApplication> frontApplication() override { return std::nullopt; }
    bool activate(platform::WindowId) override { return true; }
    Keystroke sendPasteKeystroke(bool) override { return Keystroke::sent; }
    std::vector<Monitor> monitors() override { return screens; }
    std::optional<platform::WindowId> applicationWindow(const platform::ApplicationRef&) override {
        ++looks;
        if (windowAfterLooks < 0 || looks <= windowAfterLooks)
            return std::nullopt;
        return 42;
    }
    bool isRunning(const platform::ApplicationRef& application) override {
        return running || !application.pid;
    }
    std::optional<bool> isFullscreen(platform::WindowId) override { return fullscreen; }
    bool requestFullscreen(platform::WindowId, bool on) override {
        requests.push_back(on ? "fullscreen" : "windowed");
        if (respondsToFullscreen)
            fullscreen = on;
        return fullscreenWorks;
    }
    std::optional<Rect> frame(platform::WindowId) override { return currentFrame; }
    bool moveResize(platform::WindowId, const Rect& frame) override {
        requests.push_back("frame " + std::to_string(frame.x) + "," + std::to_string(frame.y) + " " +
                           std::to_string(frame.width) + "x" + std::to_string(frame.height));
        return moveWorks;
    }

    std::vector<Monitor> screens{{"left", {0, 0, 1280, 1024}, {0, 30, 1280, 994}, true},
                                 {"right", {1280, 0, 1920, 1080}, {1280, 0, 1920, 1040}, false}};
    int windowAfterLooks = 0; // -1: never
    bool running = true;
    bool fullscreen = false;
    bool respondsToFullscreen = true;
    bool fullscreenWorks = true;
    bool moveWorks = true;
    std::optional<Rect> currentFrame = Rect{100, 100, 800, 600};

    int looks = 0;
    std::vector<std::string> requests;
};

struct Outcome {
    std::optional<std::string> error;
    platform::MainQueue::Duration took{};
};

Outcome place(platform::WindowSystem* windows, std::optional<std::int64_t> display,
              std::optional<bool> fullscreen, platform::ApplicationRef application = {1234, std::nullopt}) {
    platform::ManualMainQueue queue;
    const auto start = queue.now();
    auto handle = platform::spawn(
        queue, [&] { return DesktopWindowPlacement::apply(windows, application, display, fullscreen); });
    EXPECT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    Outcome outcome{std::nullopt, queue.now() - start};
    try {
        handle.result();
    } catch (const ProviderError& error) {
        outcome.error = error.what();
    }
    return outcome;
}

TEST(DesktopWindowPlacement, DisplayNumbersOutsideTheListChooseTheMainDisplay) {
    struct Case {
        std::int64_t display;
        std::size_t screens;
        const char* expected;
    };
    const Case cases[] = {
        {1, 2, "frame 0,30 800x600"},  {2, 2, "frame 1280,0 800x600"}, {0, 2, "frame 0,30 800x600"},
        {-3, 2, "frame 0,30 800x600"}, {3, 2, "frame 0,30 800x600"},   {2, 1, "frame 0,30 800x600"},
    };
    for (const auto& c : cases) {
        ScriptedWindows windows;
        windows.screens.resize(c.screens);
        EXPECT_EQ(place(&windows, c.display, std::nullopt).error, std::nullopt);
        EXPECT_EQ(windows.requests, std::vector<std::string>{c.expected}) << c.display << " of " << c.screens;
    }
}

TEST(DesktopWindowPlacement, WindowShrinksOnlyWhereItDoesNotFit) {
    struct Case {
        std::optional<Rect> current;
        const char* expected;
    };
    const Case cases[] = {
        {Rect{0, 0, 2500, 600}, "frame 1280,0 1920x600"},
        {Rect{0, 0, 500, 1500}, "frame 1280,0 500x1040"},
        {Rect{0, 0, 3000, 3000}, "frame 1280,0 1920x1040"},
        {std::nullopt, "frame 1280,0 1920x1040"}, // unreadable size: the whole usable area
    };
    for (const auto& c : cases) {
        ScriptedWindows windows;
        windows.currentFrame = c.current;
        place(&windows, 2, std::nullopt);
        EXPECT_EQ(windows.requests, std::vector<std::string>{c.expected});
    }
}

TEST(DesktopWindowPlacement, FullScreenIsLeftForAMoveAndEnteredWhenWished) {
    struct Case {
        const char* what;
        bool fullscreenBefore;
        std::optional<std::int64_t> display;
        std::optional<bool> wish;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"already full screen, stays", true, std::nullopt, true, {}},
        {"already full screen, no wish", true, std::nullopt, std::nullopt, {}},
        {"full screen, only leaves", true, std::nullopt, false, {"windowed"}},
        {"full screen, moves and returns", true, 2, true, {"windowed", "frame 1280,0 800x600", "fullscreen"}},
        {"full screen, moves and stays windowed",
         true,
         2,
         std::nullopt,
         {"windowed", "frame 1280,0 800x600"}},
        {"windowed, enters", false, std::nullopt, true, {"fullscreen"}},
        {"windowed, moves then enters", false, 1, true, {"frame 0,30 800x600", "fullscreen"}},
        {"windowed, wish false does nothing", false, std::nullopt, false, {}},
    };
    for (const auto& c : cases) {
        ScriptedWindows windows;
        windows.fullscreen = c.fullscreenBefore;
        EXPECT_EQ(place(&windows, c.display, c.wish).error, std::nullopt) << c.what;
        EXPECT_EQ(windows.requests, c.expected) << c.what;
    }
}

TEST(DesktopWindowPlacement, FailuresCarryTheSentenceToShow) {
    const std::string noWindow =
        "No app window became ready. Open a normal window in the chosen app and retry.";
    struct Case {
        const char* what;
        std::function<void(ScriptedWindows&)> script;
        std::optional<std::int64_t> display;
        std::optional<bool> wish;
        std::string expected;
    };
    const Case cases[] = {
        {"never a window", [](ScriptedWindows& w) { w.windowAfterLooks = -1; }, 1, std::nullopt, noWindow},
        {"closed while waiting", [](ScriptedWindows& w) { w.running = false; }, 1, std::nullopt,
         "The app closed before its window was ready."},
        {"no screens", [](ScriptedWindows& w) { w.screens.clear(); }, 1, std::nullopt,
         "No display is available for window placement."},
        {"move refused", [](ScriptedWindows& w) { w.moveWorks = false; }, 1, std::nullopt,
         "The app could not change its window's position or size. Check Accessibility access and use a "
         "normal, "
         "resizable app window."},
        {"full screen refused", [](ScriptedWindows& w) { w.fullscreenWorks = false; }, std::nullopt, true,
         "The app could not change its window's fullscreen state. Check Accessibility access and use a "
         "normal, "
         "resizable app window."},
        {"full screen never reached", [](ScriptedWindows& w) { w.respondsToFullscreen = false; },
         std::nullopt, true,
         "The app's fullscreen transition did not finish. Leave fullscreen manually and retry."},
    };
    for (const auto& c : cases) {
        ScriptedWindows windows;
        c.script(windows);
        EXPECT_EQ(place(&windows, c.display, c.wish).error, c.expected) << c.what;
    }

    EXPECT_EQ(place(nullptr, 1, std::nullopt).error, "No display is available for window placement.");

    // A started process that ends before a window shows was a launcher when the application has an ID.
    ScriptedWindows launcherEnded;
    launcherEnded.running = false;
    launcherEnded.windowAfterLooks = 3;
    EXPECT_EQ(place(&launcherEnded, 2, std::nullopt, {1234, "org.example.Editor"}).error, std::nullopt);
    EXPECT_EQ(launcherEnded.requests, std::vector<std::string>{"frame 1280,0 800x600"});
    ScriptedWindows launcherEndedNoWindow;
    launcherEndedNoWindow.running = false;
    launcherEndedNoWindow.windowAfterLooks = -1;
    EXPECT_EQ(place(&launcherEndedNoWindow, 2, std::nullopt, {1234, "org.example.Editor"}).error, noWindow);
    EXPECT_EQ(place(nullptr, std::nullopt, std::nullopt).error,
              std::nullopt); // nothing asked, nothing checked
}

TEST(DesktopWindowPlacement, WaitsForAWindowFortyLooksApart) {
    ScriptedWindows late;
    late.windowAfterLooks = 39;
    const Outcome found = place(&late, 1, std::nullopt);
    EXPECT_EQ(found.error, std::nullopt);
    EXPECT_EQ(found.took, 39 * DesktopWindowPlacement::kLookPause);

    ScriptedWindows never;
    never.windowAfterLooks = -1;
    const Outcome failed = place(&never, 1, std::nullopt);
    EXPECT_EQ(never.looks, 40);
    EXPECT_EQ(failed.took, 40 * DesktopWindowPlacement::kLookPause);

    ScriptedWindows stuck;
    stuck.respondsToFullscreen = false;
    EXPECT_EQ(place(&stuck, std::nullopt, true).took, 30 * DesktopWindowPlacement::kFullscreenPause);
}

TEST(DesktopWindowPlacement, CancellationEndsTheWait) {
    ScriptedWindows never;
    never.windowAfterLooks = -1;
    platform::ManualMainQueue queue;
    auto handle = platform::spawn(queue, [&] {
        return DesktopWindowPlacement::apply(&never, {1234, std::nullopt}, 1, std::nullopt);
    });
    queue.advance(1s);
    handle.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_THROW(handle.result(), platform::CancellationError);
    EXPECT_LT(never.looks, 10);
}

TEST(DesktopWindowPlacement, RealWindowGoesFullScreenOnTheSecondMonitor) {
    platform::X11WindowSystem windows;
    testing_support::HelperProgram app(testing_support::build_paths::kX11TestWindow, {"--size", "3000x800"});
    testing_support::RealTimeQueue queue;
    auto place = [&](std::optional<std::int64_t> display, std::optional<bool> fullscreen) {
        auto handle = platform::spawn(queue, [&] {
            return DesktopWindowPlacement::apply(&windows, {app.pid(), std::nullopt}, display, fullscreen);
        });
        EXPECT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
        handle.result();
    };

    const std::vector<Monitor> screens = DesktopWindowPlacement::screens(windows);
    ASSERT_EQ(screens.size(), 2u);
    place(2, std::nullopt);
    // Too wide for the monitor: shrunk to its width, at its top-left corner.
    EXPECT_TRUE(queue.runUntil([&] { return windows.frame(app.window())->x == screens[1].workArea.x; }));
    const Rect placed = *windows.frame(app.window());
    EXPECT_EQ(placed.x, screens[1].workArea.x);
    EXPECT_EQ(placed.y, screens[1].workArea.y);
    EXPECT_EQ(placed.width, screens[1].workArea.width);

    place(std::nullopt, true);
    EXPECT_EQ(windows.isFullscreen(app.window()), true);
    EXPECT_EQ(windows.frame(app.window()), screens[1].frame);

    place(1, true); // leaves full screen, moves to the first monitor, enters it there
    EXPECT_EQ(windows.isFullscreen(app.window()), true);
    EXPECT_EQ(windows.frame(app.window()), screens[0].frame);
}

} // namespace
} // namespace vellorquin
