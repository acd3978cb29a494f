#include "app/desktop/pending_activation.h"
#include "testing/platform/fake_window_system.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace vellorquin {
namespace {

using platform::FrontApplication;

constexpr pid_t kLumaret = 100;

FrontApplication windowOf(platform::WindowId window, pid_t pid) {
    return FrontApplication{window, pid, {}};
}

// Who has the keyboard at each step, and what the window of ours does then.
struct Step {
    std::optional<FrontApplication> front;
    enum Action { ask, onScreen } action;
};

TEST(PendingActivation, IsMadeOnlyWhileTheKeyboardStaysWhereItWasWhenAsked) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<bool> due; // what each onScreen step answers
    };
    const FrontApplication terminal = windowOf(7, 200);
    const FrontApplication editor = windowOf(9, 300);
    const FrontApplication main = windowOf(20, kLumaret); // the window asked to come forward
    const FrontApplication sheet = windowOf(21, kLumaret);
    const Case cases[] = {
        // Asked again, the window manager may read the request after the user has gone on to another program.
        {"the window manager gave the window the keyboard",
         {{terminal, Step::ask}, {main, Step::onScreen}},
         {false}},
        {"another window of ours has it", {{terminal, Step::ask}, {sheet, Step::onScreen}}, {true}},
        {"nobody has it: the window manager's answer is still to come",
         {{terminal, Step::ask}, {std::nullopt, Step::onScreen}},
         {false}},
        {"nobody had it and nobody has it",
         {{std::nullopt, Step::ask}, {std::nullopt, Step::onScreen}},
         {false}},
        {"still with the program that had it when asked (a window manager that gives a new window nothing)",
         {{terminal, Step::ask}, {terminal, Step::onScreen}},
         {true}},
        {"the user went on to another program", {{terminal, Step::ask}, {editor, Step::onScreen}}, {false}},
        {"asked while nobody had it, another program has it now",
         {{std::nullopt, Step::ask}, {editor, Step::onScreen}},
         {false}},
        {"asked while ours, another program has it now",
         {{sheet, Step::ask}, {editor, Step::onScreen}},
         {false}},
        {"a later ask replaces the first",
         {{terminal, Step::ask}, {editor, Step::ask}, {editor, Step::onScreen}},
         {true}},
        {"one ask, one activation",
         {{terminal, Step::ask}, {terminal, Step::onScreen}, {terminal, Step::onScreen}},
         {true, false}},
        {"nothing asked", {{terminal, Step::onScreen}}, {false}},
    };
    for (const Case& c : cases) {
        platform::FakeWindowSystem windows;
        PendingActivation activation(&windows, kLumaret);
        std::vector<bool> due;
        for (const Step& step : c.steps) {
            windows.front = step.front;
            if (step.action == Step::ask)
                activation.ask();
            else
                due.push_back(activation.due(main.window));
        }
        EXPECT_EQ(due, c.due) << c.name;
        EXPECT_TRUE(windows.calls.empty()) << c.name << ": the window system was asked to act";
    }
}

// A session without an X display has no window system to ask: what is asked is made.
TEST(PendingActivation, WithoutAnXDisplayIsMadeOnceAsked) {
    PendingActivation activation(nullptr, kLumaret);
    EXPECT_FALSE(activation.due(20));
    activation.ask();
    EXPECT_TRUE(activation.due(20));
    EXPECT_FALSE(activation.due(20));
}

} // namespace
} // namespace vellorquin
