// The whole paste road against other programs on a private X server: the focused field found through the
// accessibility bus, the text typed with Control-V, and the user's clipboard put back.
#include "app/desktop/desktop_integration_service.h"
#include "app/library/app_settings.h"
#include "app/ui/panels/clipboard_test_support.h"
#include "platform/atspi/atspi_accessibility_bridge.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/qt/qt_pasteboard.h"
#include "platform/x11/x11_global_input.h"
#include "platform/x11/x11_window_system.h"
#include "testing/desktop_test_programs.h"
#include "testing/platform/qt/qt_test_support.h"
#include "testing/x11_test_support.h"

#include <X11/keysym.h>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace vellorquin {
namespace {

using platform::qt_testing::processEventsUntil;
using testing_support::CommandedProgram;
using Formats = std::vector<std::pair<std::string, std::string>>;

class DesktopPaste : public ::testing::Test {
protected:
    // Waits until the accessibility bus has told which field of the program has the focus. The program's
    // accessibility may come up after its field took the focus, whose event is then lost: every few seconds
    // it moves the focus out and back, which tells it again.
    bool awaitFocus(CommandedProgram& program) {
        const auto deadline = std::chrono::steady_clock::now() + testing_support::kHangLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (processEventsUntil([&] { return accessibility.focusedElement(program.pid()).has_value(); },
                                   3000))
                return true;
            if (program.command("refocus") != "ok")
                return false;
        }
        return false;
    }

    // Runs the paste to its end (the clipboard's restoration included); its error message, if any. `during`
    // runs once `ready` holds, while the paste waits to put the clipboard back.
    std::optional<std::string> paste(const std::string& text, const std::function<bool()>& ready = {},
                                     const std::function<void()>& during = {}) {
        auto task = platform::spawn(queue, [this, text] { return desktop.paste(text, false); });
        bool done = false;
        processEventsUntil([&] {
            if (during && !done && ready()) {
                done = true;
                during();
            }
            return task.isDone();
        });
        try {
            task.result();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::nullopt;
    }

    // Sends a command and waits for its answer while this program's event loop runs: the other program may be
    // fetching the clipboard from this one before it answers.
    static std::string ask(CommandedProgram& program, const std::string& line) {
        auto answer = std::async(std::launch::async, [&] { return program.command(line); });
        processEventsUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
        return answer.get();
    }

    platform::QtMainQueue queue;
    platform::X11GlobalInput input{queue};
    platform::X11WindowSystem windows;
    platform::AtspiAccessibilityBridge accessibility;
    platform::QtPasteboard pasteboard;
    DesktopIntegrationService desktop{{queue, input, windows, accessibility, pasteboard, getpid()}};
};

TEST_F(DesktopPaste, TextLandsInTheFieldAndEveryClipboardFormatComesBack) {
    const Formats mine{{"UTF8_STRING", "my own words"},
                       {"text/html", "<p>my own words</p>"},
                       {"application/x-lumaret-test", "binary\x01\x02"}};
    auto owner =
        testing_support::startClipboardOwner({"UTF8_STRING=my own words", "text/html=<p>my own words</p>",
                                              "application/x-lumaret-test=hex:62696e6172790102"});
    auto program = testing_support::startTextFieldWindow();
    ASSERT_EQ(program->command("set Dear team, "), "ok");
    ASSERT_EQ(program->command("select 11 0"), "ok");
    ASSERT_TRUE(awaitFocus(*program));
    processEventsUntil([] { return false; }, 200);

    desktop.captureTarget(AppSettings{}, false);
    ASSERT_TRUE(desktop.hasFocusedTarget());
    EXPECT_TRUE(desktop.targetAppName());
    EXPECT_EQ(paste("hello from Lumaret"), std::nullopt);
    EXPECT_EQ(program->command("value"), "value Dear team, hello from Lumaret");

    owner.reset(); // the restored clipboard is ours now; the owner's going must not empty it
    const Formats restored = ui::testing_clipboard::readClipboard();
    EXPECT_NE(std::ranges::find(restored, Formats::value_type{"UTF8_STRING", "my own words"}),
              restored.end());
    EXPECT_NE(std::ranges::find(restored, Formats::value_type{"text/html", "<p>my own words</p>"}),
              restored.end());
    EXPECT_NE(
        std::ranges::find(restored, Formats::value_type{"application/x-lumaret-test", "binary\x01\x02"}),
        restored.end());
}

TEST_F(DesktopPaste, ACopyDuringTheWaitSurvives) {
    auto owner = testing_support::startClipboardOwner({"UTF8_STRING=before"});
    auto program = testing_support::startTextFieldWindow({"--report-changes"});
    ASSERT_TRUE(awaitFocus(*program));
    desktop.captureTarget(AppSettings{}, false);
    // Another program copies as soon as the text has landed, before the clipboard is put back.
    std::unique_ptr<CommandedProgram> userCopy;
    EXPECT_EQ(paste(
                  "dictated",
                  [&] { return program->readLine(std::chrono::milliseconds(0)) == "changed dictated"; },
                  [&] { userCopy = testing_support::startClipboardOwner({"UTF8_STRING=user copy"}); }),
              std::nullopt);
    ASSERT_TRUE(userCopy);
    EXPECT_EQ(ui::testing_clipboard::readClipboard(), (Formats{{"UTF8_STRING", "user copy"}}));
}

TEST_F(DesktopPaste, APasswordFieldIsNeitherReadNorPastedInto) {
    auto owner = testing_support::startClipboardOwner({"UTF8_STRING=mine"});
    auto program = testing_support::startTextFieldWindow({"--password"});
    ASSERT_TRUE(awaitFocus(*program));
    AppSettings settings;
    settings.captureFocusedText = true;
    settings.captureSelectedText = true;
    desktop.captureTarget(settings, false);
    EXPECT_FALSE(desktop.hasFocusedTarget());
    EXPECT_EQ(desktop.consumeContext(), std::nullopt);
    EXPECT_EQ(paste("dictated"), std::string(integration_messages::kUnsupportedField));
    EXPECT_EQ(ui::testing_clipboard::readClipboard(), (Formats{{"UTF8_STRING", "mine"}}));
}

TEST_F(DesktopPaste, ContextOfTheFocusedField) {
    auto program = testing_support::startTextFieldWindow();
    ASSERT_EQ(program->command("set Meeting notes for Friday"), "ok");
    ASSERT_EQ(program->command("select 0 7"), "ok");
    ASSERT_TRUE(awaitFocus(*program));
    processEventsUntil([&] {
        return accessibility.focusedElement(program->pid()) &&
               accessibility.selectedTextRange(*accessibility.focusedElement(program->pid())) ==
                   platform::TextRange{0, 7};
    });
    AppSettings settings;
    settings.captureFocusedText = true;
    settings.captureSelectedText = true;
    desktop.captureTarget(settings, false);
    const auto context = desktop.consumeContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->application, desktop.targetAppName());
    EXPECT_EQ(context->focusedText, "Meeting notes for Friday");
    EXPECT_EQ(context->selectedText, "Meeting");
    ASSERT_TRUE(desktop.targetFingerprint());
    EXPECT_EQ(desktop.targetFingerprint()->selection, (platform::TextRange{0, 7}));
}

// A user's dictation as it happens: a shortcut goes down while a field of another program has the focus, the
// target is read right then (the key still down), and the text is pasted into it once the recording ends. The
// shortcut's key grab must not cost the field its place as the target, in GTK programs (which drop their
// focus while another program holds the keyboard) as in Qt, whether the shortcut toggles or is held.
TEST_F(DesktopPaste, ShortcutThenPasteReachesGtkAndQtFieldsEveryTime) {
    struct Case {
        std::string name;
        std::function<std::unique_ptr<CommandedProgram>()> start;
        std::string clear;
        std::string read; // the command that prints the field's text, and the answer's first word
        bool hold;        // the hold shortcut, kept down past the key's repeat, else the toggle shortcut
    };
    const auto gtk = [](std::vector<std::string> arguments) {
        return [arguments] { return testing_support::startGtkTextFieldWindow(arguments); };
    };
    const auto qt = [] { return testing_support::startTextFieldWindow(); };
    const std::vector<Case> cases{
        {"GTK 3 entry", gtk({}), "clear", "value", false},
        {"GTK 3 text view", gtk({"--notes"}), "clear", "notes", false},
        {"Qt line edit", qt, "set ", "value", false},
        {"GTK 3 entry, held", gtk({}), "clear", "value", true},
        {"Qt line edit, held", qt, "set ", "value", true},
    };
    constexpr int kRounds = 20;
    desktop.restoreClipboard =
        false; // the clipboard's return has tests of its own; here only the text counts
    int starts = 0;
    int holdEnds = 0;
    desktop.onToggle = desktop.onHoldStart = [&] {
        desktop.captureTarget(AppSettings{}, false);
        ++starts;
    };
    desktop.onHoldEnd = [&] { ++holdEnds; };
    ASSERT_TRUE(desktop.configure(AppSettings{}, {}));
    testing_support::FakeUser user;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto program = test.start();
        ASSERT_TRUE(awaitFocus(*program));
        std::optional<testing_support::KeyRepeat> repeat;
        if (test.hold)
            repeat.emplace(user.display());
        const std::vector<KeySym> modifiers = test.hold
                                                  ? std::vector<KeySym>{XK_Control_L, XK_Alt_L, XK_Shift_L}
                                                  : std::vector<KeySym>{XK_Control_L, XK_Alt_L};
        int landed = 0;
        for (int round = 0; round < kRounds; ++round) {
            ASSERT_EQ(ask(*program, test.clear), "ok");
            const int startsBefore = starts;
            const int endsBefore = holdEnds;
            for (KeySym modifier : modifiers)
                user.key(modifier, true);
            user.key(XK_space, true);
            ASSERT_TRUE(processEventsUntil([&] { return starts > startsBefore; })) << "round " << round;
            if (test.hold)
                processEventsUntil([] { return false; }, 400);
            user.key(XK_space, false);
            for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
                user.key(*modifier, false);
            if (test.hold) {
                ASSERT_TRUE(processEventsUntil([&] { return holdEnds > endsBefore; }));
            }
            const std::string word = "dictated" + std::to_string(round);
            EXPECT_EQ(paste(word), std::nullopt) << "round " << round;
            const std::string expected = test.read + " " + word;
            landed += processEventsUntil([&] { return ask(*program, test.read) == expected; }, 3000) ? 1 : 0;
        }
        EXPECT_EQ(landed, kRounds);
    }
}

} // namespace
} // namespace vellorquin
