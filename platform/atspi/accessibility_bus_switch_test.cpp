#include "platform/atspi/accessibility_bus_switch.h"
#include "testing/assistive_technologies.h"
#include "testing/real_time_queue.h"
#include "testing/temp_dir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <vector>

namespace platform {
namespace {

// The desktop's switch as testing/with-x11-display keeps it (on), turned as its accessibility settings turn
// it, and its launcher ending: each change is heard as the bus announces it, once.
TEST(AccessibilityBusSwitch, FollowsTheDesktopsSwitchAndItsLauncher) {
    testing_support::RealTimeQueue queue;
    AccessibilityBusSwitch assistive(queue);
    std::vector<std::optional<bool>> heard;
    const auto token = assistive.observeChanges([&] { heard.push_back(assistive.enabled()); });
    ASSERT_TRUE(queue.runUntil([&] { return assistive.enabled().has_value(); }));
    EXPECT_EQ(assistive.enabled(), true);

    testing_support::setAssistiveTechnologies(false);
    ASSERT_TRUE(queue.runUntil([&] { return assistive.enabled() == false; }));
    testing_support::setAssistiveTechnologies(true);
    ASSERT_TRUE(queue.runUntil([&] { return assistive.enabled() == true; }));
    // Without its launcher no program can read another's controls.
    ASSERT_EQ(::kill(testing_support::accessibilityBusLauncher(), SIGTERM), 0);
    ASSERT_TRUE(queue.runUntil([&] { return assistive.enabled() == false; }));
    queue.runFor(std::chrono::milliseconds(200)); // a repeated announcement would show
    EXPECT_EQ(heard, (std::vector<std::optional<bool>>{true, false, true, false}));
}

// Without a session bus there is nobody to ask, and no bus is started on the way.
TEST(AccessibilityBusSwitch, OffWithoutASessionBus) {
    testing_support::TempDir runtime;
    testing_support::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    testing_support::ScopedEnv elsewhere("XDG_RUNTIME_DIR", runtime.path().c_str());
    testing_support::RealTimeQueue queue;
    AccessibilityBusSwitch assistive(queue);
    ASSERT_TRUE(queue.runUntil([&] { return assistive.enabled().has_value(); }));
    EXPECT_EQ(assistive.enabled(), false);
}

} // namespace
} // namespace platform
