#include "app/desktop/focus_return.h"
#include "testing/platform/fake_window_system.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

using platform::FrontApplication;

constexpr pid_t kLumaret = 100;
constexpr pid_t kEditor = 200;
constexpr pid_t kTerminal = 300;

FrontApplication windowOf(platform::WindowId window, pid_t pid) {
    return FrontApplication{window, pid, {}};
}

// What the keyboard's owner is when the step runs, and what the window of ours does then.
struct Step {
    std::optional<FrontApplication> front;
    enum Action { note, giveBack, forget } action;
};

TEST(FocusReturn, GivesTheKeyboardBackOnlyToTheProgramItWasTakenFrom) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> activated;
    };
    const FrontApplication editor = windowOf(7, kEditor);
    const FrontApplication main = windowOf(20, kLumaret);
    const FrontApplication dialog = windowOf(21, kLumaret);
    const Case cases[] = {
        {"taken from another program", {{editor, Step::note}, {dialog, Step::giveBack}}, {"activate 7"}},
        {"our window closed, nobody has it yet",
         {{editor, Step::note}, {std::nullopt, Step::giveBack}},
         {"activate 7"}},
        // The request brought the main window forward before its approval opened.
        {"a window of ours noted later",
         {{editor, Step::note}, {main, Step::note}, {dialog, Step::giveBack}},
         {"activate 7"}},
        {"Lumaret had it", {{main, Step::note}, {main, Step::giveBack}}, {}},
        // A sheet the user opened in Lumaret, then a problem that opened while the user typed in the editor.
        {"Lumaret had it, then the editor",
         {{main, Step::note}, {editor, Step::note}, {dialog, Step::giveBack}},
         {"activate 7"}},
        {"the program it was last taken from",
         {{editor, Step::note}, {windowOf(9, kTerminal), Step::note}, {dialog, Step::giveBack}},
         {"activate 9"}},
        {"nobody had it", {{std::nullopt, Step::note}, {dialog, Step::giveBack}}, {}},
        {"the user went on to a third program",
         {{editor, Step::note}, {windowOf(9, kTerminal), Step::giveBack}},
         {}},
        {"a request that opened nothing",
         {{editor, Step::note}, {main, Step::forget}, {main, Step::giveBack}},
         {}},
        {"each round its own window",
         {{editor, Step::note},
          {dialog, Step::giveBack},
          {windowOf(9, kTerminal), Step::note},
          {dialog, Step::giveBack},
          {dialog, Step::giveBack}},
         {"activate 7", "activate 9"}},
    };
    for (const Case& c : cases) {
        platform::FakeWindowSystem windows;
        FocusReturn focus(&windows, kLumaret);
        for (const Step& step : c.steps) {
            windows.front = step.front;
            switch (step.action) {
            case Step::note:
                focus.note();
                break;
            case Step::giveBack:
                focus.giveBack();
                break;
            case Step::forget:
                focus.forget();
                break;
            }
        }
        EXPECT_EQ(windows.calls, c.activated) << c.name;
    }
}

// A session without an X display has no window system to ask: whole rounds end normally, in a process of
// their own so that a call to the absent window system fails the test rather than ending the program.
TEST(FocusReturn, WithoutAnXDisplayDoesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FocusReturn focus(nullptr, kLumaret);
            focus.note();
            focus.giveBack();
            focus.note();
            focus.forget();
            focus.giveBack();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vellorquin
