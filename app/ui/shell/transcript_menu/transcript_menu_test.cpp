// The real program's transcript menu ("More actions" on a history card) as a keyboard and screen-reader user
// meets it: Lumaret runs on the private X server of testing/with-x11-display, XTest presses the keys, and the
// program's elements are read from the accessibility bus as a screen reader walking the program reads them.
#include "platform/x11/x11_window_system.h"
#include "testing/accessible_elements.h"
#include "testing/eventually.h"
#include "testing/running_lumaret.h"
#include "testing/x11_test_support.h"

#include <X11/keysym.h>
#include <atspi/atspi.h>
#include <gtest/gtest.h>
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

    // Waits until the program's focused elements, apart from the open menu that holds a focused item (Qt's
    // menus say so too), are `expected` alone.
    ::testing::AssertionResult focusComesTo(const Element& expected) {
        std::set<Element> focused;
        if (testing_support::eventually([&] {
                focused = focusedElements(lumaret.pid());
                std::erase_if(focused, [](const Element& element) { return element.first == "popup menu"; });
                return focused == std::set<Element>{expected};
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "focused: " << describe(focused) << "; Lumaret said:\n"
                                             << lumaret.log();
    }

    testing_support::RunningLumaret lumaret;
    platform::X11WindowSystem windows;
    testing_support::FakeUser user;
};

// Space opens the menu on its first item, and the arrows move through its items, each told focused where a
// screen reader walking the program finds it; Return acts on the item. The open menu was nowhere in the
// program's elements: after Space the menu's button still said it had the focus, after Down nothing did.
TEST_F(TranscriptMenu, SpaceOpensItOnItsFirstItemAndEachItemTheArrowsReachIsToldFocused) {
    writeHistory();
    lumaret.start();
    ASSERT_TRUE(testing_support::eventually([this] {
        const auto front = windows.frontApplication();
        return front && front->pid == lumaret.pid();
    })) << "Lumaret's window never became the active one; Lumaret said:\n"
        << lumaret.log();

    // Tab from wherever the window put the focus to the menu's button, waiting for each step to be told.
    const Element button{"push button", "More actions"};
    std::set<Element> focused = focusedElements(lumaret.pid());
    for (int presses = 0; presses < 80 && focused != std::set<Element>{button}; ++presses) {
        const std::set<Element> before = focused;
        user.press({}, XK_Tab);
        testing_support::eventually([&] { return (focused = focusedElements(lumaret.pid())) != before; },
                                    std::chrono::seconds(5));
    }
    ASSERT_EQ(focused, std::set<Element>{button}) << "Tab never reached the menu; Lumaret said:\n"
                                                  << lumaret.log();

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

} // namespace
