// The real program's Configuration page as a keyboard and screen-reader user meets it: Lumaret runs on the
// private X server of testing/with-x11-display, XTest presses Tab, and the accessibility bus tells which
// control has the focus, with its role and name.
#include "platform/atspi/atspi_accessibility_bridge.h"
#include "platform/x11/x11_window_system.h"
#include "testing/running_lumaret.h"
#include "testing/x11_test_support.h"

#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

struct Focused {
    platform::AccessibleElement element;
    std::string role;
    std::string name;
};

class ConfigurationTabWalk : public ::testing::Test {
protected:
    // Whether the window manager has made the program's window the active one, which the keys go to: a key
    // pressed before that is lost, or moves the focus after the test stopped waiting for it.
    bool programIsActive() {
        const auto front = windows.frontApplication();
        return front && front->pid == lumaret.pid();
    }

    // The element that has the focus once it differs from `previous`; none when the focus has not moved by
    // `deadline`.
    std::optional<platform::AccessibleElement>
    focusAfter(const std::optional<platform::AccessibleElement>& previous,
               std::chrono::steady_clock::time_point deadline) {
        std::optional<platform::AccessibleElement> element;
        testing_support::eventually(
            [&] {
                element = bridge.focusedElement(lumaret.pid());
                return element && element != previous;
            },
            left(deadline));
        return element && element != previous ? element : std::nullopt;
    }

    // The element's role and name. A loaded program may answer a read after the bridge stopped waiting for
    // it: a read that gave nothing is asked again until `deadline`.
    Focused describe(const platform::AccessibleElement& element,
                     std::chrono::steady_clock::time_point deadline) {
        std::optional<std::string> role;
        std::optional<std::string> name;
        testing_support::eventually(
            [&] {
                if (!role)
                    role = bridge.text(element, platform::AccessibleText::role);
                if (!name)
                    name = bridge.text(element, platform::AccessibleText::name);
                return role && name;
            },
            left(deadline));
        return Focused{element, role.value_or(""), name.value_or("")};
    }

    static std::chrono::milliseconds left(std::chrono::steady_clock::time_point deadline) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                     std::chrono::steady_clock::now());
    }

    std::string log() { return lumaret.log(); }

    testing_support::RunningLumaret lumaret;
    platform::AtspiAccessibilityBridge bridge;
    platform::X11WindowSystem windows;
    testing_support::FakeUser user;
};

TEST_F(ConfigurationTabWalk, TabReachesEveryEnabledControlInReadingOrderWithItsRoleAndName) {
    lumaret.start({"vellorquin://settings"});
    // Each stage ends by its deadline, so that a hang is told with Lumaret's log well inside the test's time
    // limit; on the way, each wait ends as soon as the program gets there.
    auto deadline = std::chrono::steady_clock::now() + testing_support::kHangLimit;
    ASSERT_TRUE(
        testing_support::eventually([this] { return programIsActive(); }, testing_support::kHangLimit))
        << "Lumaret's window never became the active one; Lumaret said:\n"
        << log();

    // Tab from wherever the window put the focus until the page's first control has it. The window's first
    // focus, or a Tab's, is not told when it comes before the program's accessibility is up: until a focus is
    // seen, a Tab is pressed every few seconds. After that each Tab is waited for, so none is skipped. Here
    // only the name matters, and some controls on the way have none: a name is asked for a few seconds, and a
    // control whose read failed as long is met again on the next round.
    std::optional<Focused> focused;
    for (int presses = 0; presses <= 200; ++presses) {
        const auto previous = focused ? std::optional(focused->element) : std::nullopt;
        const auto by = focused ? deadline : std::min(deadline, std::chrono::steady_clock::now() + 3s);
        if (const auto next = focusAfter(previous, by))
            focused = describe(*next, std::min(deadline, std::chrono::steady_clock::now() + 3s));
        else if (focused || std::chrono::steady_clock::now() >= deadline)
            break;
        if (focused && focused->name == "System")
            break;
        user.press({}, XK_Tab);
    }
    ASSERT_TRUE(focused && focused->name == "System")
        << "the page's first control never got the focus (last: " << (focused ? focused->name : "none")
        << "); Lumaret said:\n"
        << log();

    deadline = std::chrono::steady_clock::now() + testing_support::kHangLimit;
    std::vector<Focused> reached{describe(focused->element, deadline)};
    while (reached.back().name != "Save settings" && reached.size() < 100) {
        user.press({}, XK_Tab);
        const auto next = focusAfter(reached.back().element, deadline);
        ASSERT_TRUE(next) << "Tab stopped after " << reached.back().name << "; Lumaret said:\n" << log();
        reached.push_back(describe(*next, deadline));
    }

    // A combo box is named by its setting, not by its current choice ("Classic", "System default"); the
    // controls of a shortcut by the shortcut they edit.
    std::vector<std::string> expected{"System",
                                      "Light",
                                      "Dark",
                                      "Default language code (auto, en, de, fr, ml…)",
                                      "Paste completed dictation into the originating app",
                                      "Recording indicator",
                                      "Microphone",
                                      "Show provisional dictation and meeting captions",
                                      "Caption engine"};
    const auto shortcut = [&expected](const std::string& title) {
        expected.push_back(title + " key");
        for (const char* modifier : {"Ctrl", "Alt", "Shift", "Super"})
            expected.push_back(title + " with " + modifier);
    };
    shortcut("Toggle recording");
    shortcut("Hold to record");
    shortcut("Voice workflow");
    expected.emplace_back("Enable mode switcher shortcut");
    shortcut("Mode switcher"); // on by default
    for (const char* name :
         {"Mouse recording button", // the gesture is disabled while it is off
          "Suggest vocabulary corrections when I explicitly edit a transcript",
          "Use text copied within the last three seconds as context", "Use nearby text as formatting context",
          "Use selected text as formatting context", "Launch at login"})
        expected.emplace_back(name);
    // Assistive technologies are on (testing/with-x11-display turned them on): what auto-paste needs, and the
    // button to the settings that turn them on, are not offered. No shared folder yet: push, pull and the
    // automatic sync menu are disabled.
    for (const char* name :
         {"Choose folder…", "Allow same-user automation commands",
          "Keep audio after successful transcription", "Keep retained recordings indefinitely",
          "Keep successful recordings for", "Export configuration…", "Import configuration…",
          "Show storage in file manager", // "Delete all history…" is disabled: no history
          "Save settings"})
        expected.emplace_back(name);

    std::vector<std::string> names;
    for (const Focused& control : reached) {
        names.push_back(control.name);
        EXPECT_FALSE(control.role.empty()) << control.name;
    }
    EXPECT_EQ(names, expected);
    const auto roleOf = [&reached](const std::string& name) {
        for (const Focused& control : reached)
            if (control.name == name)
                return control.role;
        return std::string();
    };
    EXPECT_EQ(roleOf("Microphone"), platform::accessible_role::comboBox);
    EXPECT_EQ(roleOf("Toggle recording key"), platform::accessible_role::comboBox);
    EXPECT_EQ(roleOf("Toggle recording with Ctrl"), "check box");
    EXPECT_EQ(roleOf("Default language code (auto, en, de, fr, ml…)"), platform::accessible_role::textField);
    EXPECT_EQ(roleOf("Save settings"), "push button");
    EXPECT_EQ(roleOf("Keep audio after successful transcription"), "check box");
}

} // namespace
