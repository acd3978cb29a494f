// The real program's Configuration page as a keyboard and screen-reader user meets it: Lumaret runs on the
// private X server of testing/with-x11-display, XTest presses Tab, and the accessibility bus tells which
// control has the focus, with its role and name.
#include "platform/atspi/atspi_accessibility_bridge.h"
#include "platform/subprocess.h"
#include "platform/user_defaults.h"
#include "testing/build_paths.h"
#include "testing/temp_dir.h"
#include "testing/x11_test_support.h"

#include <X11/keysym.h>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct Focused {
    platform::AccessibleElement element;
    std::string role;
    std::string name;
};

bool onPath(const std::string& program) {
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');)
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

class ConfigurationTabWalk : public ::testing::Test {
protected:
    ConfigurationTabWalk()
        : home_("HOME", (dir / "home").c_str()), data_("XDG_DATA_HOME", (dir / "data").c_str()),
          config_("XDG_CONFIG_HOME", (dir / "config").c_str()),
          cache_("XDG_CACHE_HOME", (dir / "cache").c_str()),
          // No sound server answers there: nothing of the user's is used.
          pulse_("PULSE_SERVER", ("unix:" + (dir / "no-sound-server").string()).c_str()),
          qpa_("QT_QPA_PLATFORM", "xcb") {
        std::filesystem::create_directories(dir / "home");
        platform::UserDefaults().set("didCompleteWelcomeGuideV1", true);
    }
    ~ConfigurationTabWalk() override {
        if (program) {
            program->terminate();
            if (!program->waitFor(std::chrono::seconds(20)))
                program->kill();
        }
    }

    void start() {
        platform::SpawnOptions options;
        options.executable = testing_support::build_paths::kLumaret;
        options.arguments = {"vellorquin://settings"};
        options.environment = platform::currentEnvironment();
        options.standardOutput = platform::Redirect::file(dir / "lumaret.log");
        options.standardError = platform::Redirect::standardOutput();
        program = std::make_unique<platform::Subprocess>(options);
    }

    // The element that has the focus once it differs from `previous`; none when the focus does not move.
    std::optional<Focused> focusAfter(const std::optional<platform::AccessibleElement>& previous) {
        for (auto deadline = std::chrono::steady_clock::now() + 5s;
             std::chrono::steady_clock::now() < deadline;) {
            if (auto element = bridge.focusedElement(program->pid()); element && element != previous)
                return Focused{*element, bridge.text(*element, platform::AccessibleText::role).value_or(""),
                               bridge.text(*element, platform::AccessibleText::name).value_or("")};
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    testing_support::TempDir dir;

private:
    testing_support::ScopedEnv home_, data_, config_, cache_, pulse_, qpa_;

protected:
    platform::AtspiAccessibilityBridge bridge;
    testing_support::FakeUser user;
    std::unique_ptr<platform::Subprocess> program;
};

TEST_F(ConfigurationTabWalk, TabReachesEveryEnabledControlInReadingOrderWithItsRoleAndName) {
    start();
    // Tab from wherever the window put the focus until the page's first control has it.
    std::optional<platform::AccessibleElement> previous;
    std::optional<Focused> focused;
    for (int presses = 0; presses < 80 && !(focused && focused->name == "System"); ++presses) {
        user.press({}, XK_Tab);
        if (auto next = focusAfter(previous)) {
            focused = next;
            previous = next->element;
        }
    }
    ASSERT_TRUE(focused && focused->name == "System")
        << "the page's first control never got the focus; Lumaret said:\n"
        << testing_support::readFile(dir / "lumaret.log");

    std::vector<Focused> reached{*focused};
    while (reached.back().name != "Save settings" && reached.size() < 100) {
        user.press({}, XK_Tab);
        const auto next = focusAfter(reached.back().element);
        ASSERT_TRUE(next) << "Tab stopped after " << reached.back().name;
        reached.push_back(*next);
    }

    // Qt names a combo box on the accessibility bus by its current choice; its label is its buddy.
    std::vector<std::string> expected{"System",
                                      "Light",
                                      "Dark",
                                      "Default language code (auto, en, de, fr, ml…)",
                                      "Paste completed dictation into the originating app",
                                      "Classic",        // Recording indicator
                                      "System default", // Microphone
                                      "Show provisional dictation and meeting captions",
                                      "Selected speech provider · rolling previews"}; // Caption engine
    const auto shortcut = [&expected](const char* key) {
        for (const char* name : {key, "Ctrl", "Alt", "Shift", "Super"})
            expected.emplace_back(name);
    };
    shortcut("Space"); // Toggle recording
    shortcut("Space"); // Hold to record
    shortcut("Space"); // Voice workflow
    expected.emplace_back("Enable mode switcher shortcut");
    shortcut("K"); // Mode switcher, on by default
    for (const char* name :
         {"Off", // Mouse recording button; the gesture is disabled while it is off
          "Suggest vocabulary corrections when I explicitly edit a transcript",
          "Use text copied within the last three seconds as context", "Use nearby text as formatting context",
          "Use selected text as formatting context", "Launch at login"})
        expected.emplace_back(name);
    if (onPath("gnome-control-center") || onPath("systemsettings"))
        expected.emplace_back("Open Accessibility settings");
    // No shared folder yet: push, pull and the automatic sync menu are disabled.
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
    EXPECT_EQ(roleOf("System default"), platform::accessible_role::comboBox);
    EXPECT_EQ(roleOf("Default language code (auto, en, de, fr, ml…)"), platform::accessible_role::textField);
    EXPECT_EQ(roleOf("Save settings"), "push button");
    EXPECT_EQ(roleOf("Keep audio after successful transcription"), "check box");
}

} // namespace
