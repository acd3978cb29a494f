// The real program's transcript menu ("More actions" on a history card) as a keyboard and screen-reader user
// meets it: Lumaret runs on the private X server of testing/with-x11-display, XTest presses the keys, and the
// program's elements are read from the accessibility bus as a screen reader walking the program reads them.
#include "platform/atspi/atspi_accessibility_bridge.h"
#include "platform/x11/x11_window_system.h"
#include "testing/accessible_elements.h"
#include "testing/eventually.h"
#include "testing/running_lumaret.h"
#include "testing/x11_test_support.h"

#include <X11/keysym.h>
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace {

// An element by its role and name, as assistive technologies read them.
using Element = std::pair<std::string, std::string>;

// The elements of the program that say they have the focus, found by walking it from the application down.
std::set<Element> focusedElements(pid_t pid) {
    std::set<Element> focused;
    testing_support::forEachAccessibleElement(pid, [&](AtspiAccessible* element, std::string_view name) {
        if (!testing_support::hasState(element, ATSPI_STATE_FOCUSED))
            return;
        gchar* role = atspi_accessible_get_role_name(element, nullptr);
        focused.emplace(role != nullptr ? role : "", std::string(name));
        g_free(role);
    });
    return focused;
}

std::string describe(const std::set<Element>& elements) {
    std::string text;
    for (const auto& [role, name] : elements)
        text += "[" + role + " \"" + name + "\"] ";
    return text.empty() ? "nothing" : text;
}

class TranscriptMenu : public ::testing::Test {
protected:
    TranscriptMenu() { atspi_init(); }

    // One entry in the history, with the text and the recognised words its menu's items act on.
    void writeHistory() {
        std::filesystem::create_directories(lumaret.dir / "data" / "Vellorquin");
        testing_support::writeFile(lumaret.dir / "data" / "Vellorquin" / "library.json",
                                   R"({"history": [{"id": "0B4F0C6E-3C4B-4E0A-9F5D-2B1D6C9A7E11",
                                       "date": 700000000, "title": "Notes for Monday",
                                       "raw": "notes for monday", "text": "Notes for Monday.",
                                       "mode": "Default", "duration": 3, "isMeeting": false}]})");
    }

    // Waits until the program's focused elements are `expected` alone.
    ::testing::AssertionResult focusComesTo(const Element& expected) {
        std::set<Element> focused;
        if (testing_support::eventually(
                [&] { return (focused = focusedElements(lumaret.pid())) == std::set<Element>{expected}; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "focused: " << describe(focused) << "; Lumaret said:\n"
                                             << lumaret.log();
    }

    // Starts the program and waits until its window is the active one.
    ::testing::AssertionResult start() {
        lumaret.start();
        if (testing_support::eventually([this] { return (main = frontWindow()) != 0; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "Lumaret's window never became the active one; Lumaret said:\n"
               << lumaret.log();
    }

    // The active window when it is one of Lumaret's; none otherwise.
    platform::WindowId frontWindow() {
        const auto front = windows.frontApplication();
        return front && front->pid == lumaret.pid() ? front->window : 0;
    }

    // Tab from wherever the focus is to `wanted`, waiting for each step to be told.
    ::testing::AssertionResult tabTo(const Element& wanted) {
        std::set<Element> focused = focusedElements(lumaret.pid());
        for (int presses = 0; presses < 80 && focused != std::set<Element>{wanted}; ++presses) {
            const std::set<Element> before = focused;
            user.press({}, XK_Tab);
            testing_support::eventually([&] { return (focused = focusedElements(lumaret.pid())) != before; },
                                        std::chrono::seconds(5));
        }
        if (focused == std::set<Element>{wanted})
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "Tab never reached it; focused: " << describe(focused) << "; Lumaret said:\n"
               << lumaret.log();
    }

    const Element button{"push button", "More actions"};
    platform::WindowId main = 0; // the main window, once started
    testing_support::RunningLumaret lumaret;
    platform::X11WindowSystem windows;
    testing_support::FakeUser user;
};

// Space opens the menu on its first item, and the arrows move through its items, each told focused where a
// screen reader walking the program finds it, and alone: neither the menu nor its button says it has the
// focus meanwhile. Return acts on the item. The open menu was nowhere in the program's elements: after Space
// the menu's button still said it had the focus, after Down nothing did; later the menu said it had the focus
// beside its item.
TEST_F(TranscriptMenu, SpaceOpensItOnItsFirstItemAndEachItemTheArrowsReachIsAloneToldFocused) {
    writeHistory();
    ASSERT_TRUE(start());
    ASSERT_TRUE(tabTo(button));

    user.press({}, XK_space);
    EXPECT_TRUE(focusComesTo({"menu item", "Edit transcript…"}));
    user.press({}, XK_Down);
    EXPECT_TRUE(focusComesTo({"menu item", "Apply selected mode to saved transcript"}));
    user.press({}, XK_Down);
    EXPECT_TRUE(focusComesTo({"menu item", "Delete transcript…"}));
    user.press({}, XK_Return);
    EXPECT_TRUE(focusComesTo({"push button", "Delete transcript"})) << "the item's question is asked";
    user.press({}, XK_Escape);
    EXPECT_TRUE(focusComesTo(button)) << "back where the menu was opened";
}

// Edit transcript holding typed text asks before Escape discards it; "Discard Edits" closes the question and
// the sheet at once, and the keyboard comes back to the menu's button in the main window, where it was before
// the sheet. The window manager, handing the keyboard from the question to the sheet as the sheet went, left
// it with no window at all in about a third of the tries: the sheet is edited and discarded several times.
TEST_F(TranscriptMenu, DiscardEditsGivesTheKeyboardBackToTheMenuButton) {
    constexpr int kTries = 6;
    writeHistory();
    ASSERT_TRUE(start());
    ASSERT_TRUE(tabTo(button));
    platform::AtspiAccessibilityBridge bridge;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        user.press({}, XK_space);
        ASSERT_TRUE(focusComesTo({"menu item", "Edit transcript…"}));
        user.press({}, XK_Return);
        ASSERT_TRUE(focusComesTo({"text", "Transcript"}));
        user.press({}, XK_x);
        // Escape asks only once the letter is in the text; with the accessibility bus on, a key may wait
        // for the bus before Qt takes it.
        ASSERT_TRUE(testing_support::eventually([&] {
            const auto field = bridge.focusedElement(lumaret.pid());
            const auto text = field ? bridge.text(*field, platform::AccessibleText::value) : std::nullopt;
            return text && text->find('x') != std::string::npos;
        })) << "the letter never reached the transcript; Lumaret said:\n"
            << lumaret.log();
        user.press({}, XK_Escape);
        ASSERT_TRUE(tabTo({"push button", "Discard Edits"}));
        user.press({}, XK_space);
        EXPECT_TRUE(focusComesTo(button)) << "back on the menu's button";
        EXPECT_TRUE(testing_support::eventually([this] { return frontWindow() == main; }))
            << "the main window has the keyboard";
    }
}

} // namespace
