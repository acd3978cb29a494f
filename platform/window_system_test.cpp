#include "platform/global_input.h"
#include "platform/window_system.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

TEST(WindowSystem, DisplayOrderPutsThePrimaryMonitorFirstThenLeftToRight) {
    const Monitor left{"left", {0, 0, 1280, 1024}, {}, false},
        middle{"middle", {1280, 0, 1920, 1080}, {}, true}, right{"right", {3200, 0, 1280, 1024}, {}, false},
        below{"below", {0, 1024, 1280, 1024}, {}, false};
    struct Case {
        std::vector<Monitor> given, expected;
    };
    const Case cases[] = {
        {{right, left, middle}, {middle, left, right}},
        {{below, left}, {left, below}},
        {{right, left}, {left, right}},
        {{left}, {left}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inDisplayOrder(c.given), c.expected);
}

TEST(WindowSystem, AnApplicationRunsUntilItsProcessEndsEvenBeforeItIsReaped) {
    EXPECT_TRUE(isApplicationRunning({}));
    EXPECT_TRUE(isApplicationRunning(ApplicationRef{::getpid(), std::nullopt}));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Ended but not reaped: it still answers signals.
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(isApplicationRunning(ApplicationRef{child, std::nullopt}));
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(isApplicationRunning(ApplicationRef{child, std::nullopt}));
}

// Without an X display nothing of other programs is within reach, and nothing claims to have been done.
TEST(UnavailableWindowSystem, FindsNothingAndDoesNothing) {
    UnavailableWindowSystem windows;
    EXPECT_EQ(windows.frontApplication(), std::nullopt);
    EXPECT_FALSE(windows.activate(7));
    EXPECT_EQ(windows.sendPasteKeystroke(false), WindowSystem::Keystroke::noKey);
    EXPECT_EQ(windows.sendPasteKeystroke(true), WindowSystem::Keystroke::noKey);
    EXPECT_TRUE(windows.monitors().empty());
    EXPECT_EQ(windows.applicationWindow(ApplicationRef{::getpid(), std::nullopt}), std::nullopt);
    EXPECT_TRUE(windows.isRunning(ApplicationRef{::getpid(), std::nullopt}));
    EXPECT_EQ(windows.isFullscreen(7), std::nullopt);
    EXPECT_FALSE(windows.requestFullscreen(7, true));
    EXPECT_EQ(windows.frame(7), std::nullopt);
    EXPECT_FALSE(windows.moveResize(7, {0, 0, 100, 100}));
}

TEST(UnavailableGlobalInput, RefusesEveryShortcut) {
    UnavailableGlobalInput input;
    GlobalInput::Handlers handlers;
    handlers.hotKey = [](std::uint32_t, bool) { FAIL(); };
    input.setHandlers(std::move(handlers));
    EXPECT_FALSE(input.registerHotKey(1, 49, 0x1800));
    input.monitorEscape(true);
    input.monitorMouseButton(2);
    input.unregisterHotKey(1);
}

} // namespace
} // namespace platform
