#include "platform/atspi/atspi_accessibility_bridge.h"
#include "testing/assistive_technologies.h"
#include "testing/desktop_test_programs.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

namespace platform {
namespace {

// Focus events arrive a moment after the program moved the focus. The program's accessibility may come up
// after its field took the focus, whose event is then lost: every few seconds it moves the focus out and
// back, which tells it again.
std::optional<AccessibleElement> awaitFocus(AtspiAccessibilityBridge& bridge,
                                            testing_support::CommandedProgram& program,
                                            const std::function<bool(const AccessibleElement&)>& wanted) {
    std::optional<AccessibleElement> found;
    const auto seen = [&] {
        found = bridge.focusedElement(program.pid());
        return found && wanted(*found);
    };
    const auto deadline = std::chrono::steady_clock::now() + testing_support::kHangLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (testing_support::eventually(seen, std::chrono::seconds(3)))
            return found;
        if (program.command("refocus") != "ok")
            break;
    }
    return std::nullopt;
}

TEST(AtspiAccessibilityBridge, ReadsTheFocusedFieldOfAnotherProgram) {
    AtspiAccessibilityBridge bridge;
    EXPECT_TRUE(bridge.isTrusted());
    const auto window = testing_support::startTextFieldWindow();
    auto& program = *window;
    ASSERT_EQ(program.command("set Dear team, hello"), "ok");
    ASSERT_EQ(program.command("select 11 5"), "ok");
    const auto field = awaitFocus(bridge, program, [&](const AccessibleElement& element) {
        return bridge.selectedTextRange(element) == TextRange{11, 5};
    });
    ASSERT_TRUE(field);

    EXPECT_EQ(bridge.text(*field, AccessibleText::name), "Message");
    EXPECT_EQ(bridge.text(*field, AccessibleText::role), accessible_role::textField);
    EXPECT_EQ(bridge.text(*field, AccessibleText::subrole), std::nullopt);
    EXPECT_EQ(bridge.text(*field, AccessibleText::value), "Dear team, hello");
    EXPECT_EQ(bridge.text(*field, AccessibleText::selectedText), "hello");
    EXPECT_EQ(bridge.flag(*field, AccessibleFlag::enabled), true);
    EXPECT_EQ(bridge.flag(*field, AccessibleFlag::terminal), false);
    EXPECT_TRUE(bridge.isValueSettable(*field));
    const auto frame = bridge.frame(*field);
    ASSERT_TRUE(frame);
    EXPECT_GT(frame->width, 0);
    EXPECT_GT(frame->height, 0);
    const auto frameWindow = bridge.related(*field, AccessibleRelation::window);
    ASSERT_TRUE(frameWindow);
    EXPECT_NE(*frameWindow, *field);
    EXPECT_TRUE(bridge.related(*field, AccessibleRelation::parent));
    // The same object found again compares equal.
    EXPECT_EQ(bridge.focusedElement(program.pid()), field);

    // No selection: the caret, with length 0.
    ASSERT_EQ(program.command("select 4 0"), "ok");
    EXPECT_TRUE(
        testing_support::eventually([&] { return bridge.text(*field, AccessibleText::selectedText) == ""; }));

    ASSERT_EQ(program.command("focus notes"), "ok");
    const auto notes =
        awaitFocus(bridge, program, [&](const AccessibleElement& element) { return element != *field; });
    ASSERT_TRUE(notes);
    EXPECT_EQ(bridge.text(*notes, AccessibleText::role), accessible_role::textArea);
}

TEST(AtspiAccessibilityBridge, NeverReadsAPasswordField) {
    AtspiAccessibilityBridge bridge;
    const auto window = testing_support::startTextFieldWindow();
    auto& program = *window;
    ASSERT_EQ(program.command("focus password"), "ok");
    const auto field = awaitFocus(bridge, program, [&](const AccessibleElement& element) {
        return bridge.text(element, AccessibleText::subrole).has_value();
    });
    ASSERT_TRUE(field);
    EXPECT_EQ(bridge.text(*field, AccessibleText::subrole), accessible_role::secureTextField);
    EXPECT_EQ(bridge.text(*field, AccessibleText::value), std::nullopt);
    EXPECT_EQ(bridge.text(*field, AccessibleText::selectedText), std::nullopt);
    EXPECT_FALSE(bridge.isValueSettable(*field));
}

// The focus tracker starts with the first call that finds the bus answering; a loaded bus may miss the first
// bridge's call. The tracker is process-wide, so the case runs in a fresh process.
TEST(AtspiAccessibilityBridge, TracksTheFocusWhenTheBusAnswersOnlyAfterTheFirstCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::optional<AtspiAccessibilityBridge> bridge;
            {
                testing_support::TempDir runtime;
                testing_support::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
                testing_support::ScopedEnv elsewhere("XDG_RUNTIME_DIR", runtime.path().c_str());
                bridge.emplace();
            }
            const auto window = testing_support::startTextFieldWindow();
            const auto field = awaitFocus(*bridge, *window, [](const AccessibleElement&) { return true; });
            std::exit(field ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AtspiAccessibilityBridge, UnknownElementsAndProgramsReadAsAbsent) {
    AtspiAccessibilityBridge bridge;
    const AccessibleElement stranger{":1.9999", "/org/a11y/atspi/accessible/1"};
    EXPECT_EQ(bridge.focusedElement(999999), std::nullopt);
    EXPECT_EQ(bridge.text(stranger, AccessibleText::value), std::nullopt);
    EXPECT_EQ(bridge.frame(stranger), std::nullopt);
    EXPECT_FALSE(bridge.isValueSettable(stranger));
}

// The launcher starts the accessibility bus when the bridge first asks for it, and a loaded machine may leave
// it unscheduled for a moment: an answer most of a second late still makes the bridge trusted. Run alone, the
// bridge connects while the launcher is held.
TEST(AtspiAccessibilityBridge, TrustedWhenTheBusLauncherAnswersLate) {
    auto held =
        std::make_unique<testing_support::StoppedProcess>(testing_support::accessibilityBusLauncher());
    std::jthread release([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        held.reset();
    });
    AtspiAccessibilityBridge bridge;
    EXPECT_TRUE(bridge.isTrusted());
}

TEST(AtspiAccessibilityBridge, TrustedOnlyWithADisplayAndAnEnabledAccessibilityBus) {
    AtspiAccessibilityBridge bridge;
    ASSERT_TRUE(bridge.isTrusted());
    testing_support::setAssistiveTechnologies(false);
    EXPECT_FALSE(bridge.isTrusted());
    testing_support::setAssistiveTechnologies(true);
    EXPECT_TRUE(bridge.isTrusted());
    {
        testing_support::ScopedEnv noDisplay("DISPLAY", nullptr);
        EXPECT_FALSE(bridge.isTrusted());
    }
    {
        // Without a session bus nothing is asked, and no bus is started on the way.
        testing_support::TempDir runtime;
        testing_support::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        testing_support::ScopedEnv elsewhere("XDG_RUNTIME_DIR", runtime.path().c_str());
        EXPECT_FALSE(bridge.isTrusted());
    }
}

} // namespace
} // namespace platform
