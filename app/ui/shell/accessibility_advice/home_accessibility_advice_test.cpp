// The real program's Home page on a desktop whose assistive technologies are off and then turned on, read
// from the accessibility bus of testing/with-x11-display as a screen reader reads it: the advice to turn them
// on is there only while they are off.
#include "testing/assistive_technologies.h"
#include "testing/eventually.h"
#include "testing/running_lumaret.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kHeading = "Turn a thought into words.";
constexpr std::string_view kAdvice =
    "Turn on assistive technologies in your desktop's accessibility settings. Then "
    "place your cursor in another app and use the recording shortcut.";
// More than every control of the main window; a walk that would go on is cut there.
constexpr int kMaximumElements = 5000;

// Which of the Home page's texts the program shows on the bus.
struct ShownTexts {
    bool heading = false;
    bool advice = false;
};

bool visible(AtspiAccessible* element) {
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    const bool shown = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
    if (states != nullptr)
        g_object_unref(states);
    return shown;
}

// Walks the program's elements afresh (nothing of an earlier walk is taken from libatspi's cache).
ShownTexts readShownTexts(pid_t pid) {
    std::vector<AtspiAccessible*> pending; // each holds a reference
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const gint programs = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < programs; ++i) {
        AtspiAccessible* program = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (program == nullptr)
            continue;
        if (atspi_accessible_get_process_id(program, nullptr) == static_cast<guint>(pid)) {
            atspi_accessible_clear_cache(program);
            pending.push_back(program);
        } else {
            g_object_unref(program);
        }
    }
    g_object_unref(desktop);
    ShownTexts shown;
    for (int walked = 0; !pending.empty(); ++walked) {
        AtspiAccessible* element = pending.back();
        pending.pop_back();
        if (walked < kMaximumElements) {
            if (gchar* name = atspi_accessible_get_name(element, nullptr)) {
                if (name == kHeading)
                    shown.heading = shown.heading || visible(element);
                else if (name == kAdvice)
                    shown.advice = shown.advice || visible(element);
                g_free(name);
            }
            const gint children = atspi_accessible_get_child_count(element, nullptr);
            for (gint i = 0; i < children; ++i)
                if (AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, nullptr))
                    pending.push_back(child);
        }
        g_object_unref(element);
    }
    return shown;
}

class HomeAccessibilityAdvice : public ::testing::Test {
protected:
    HomeAccessibilityAdvice() { atspi_init(); }

    // Waits until the Home page is on the bus with the advice shown or not.
    ::testing::AssertionResult homeShows(bool advice) {
        ShownTexts shown;
        if (testing_support::eventually([&] {
                shown = readShownTexts(lumaret.pid());
                return shown.heading && shown.advice == advice;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "heading shown: " << shown.heading
                                             << ", advice shown: " << shown.advice << "; Lumaret said:\n"
                                             << lumaret.log();
    }

    // Qt puts its widgets on the bus whatever the desktop's switch says, so that the page can be read while
    // assistive technologies are off.
    testing_support::ScopedEnv alwaysOnTheBus_{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
    testing_support::RunningLumaret lumaret;
};

TEST_F(HomeAccessibilityAdvice, IsShownWhileAssistiveTechnologiesAreOffAndGoesOnceTheyAreOn) {
    testing_support::setAssistiveTechnologies(false);
    lumaret.start();
    ASSERT_TRUE(homeShows(true));
    testing_support::setAssistiveTechnologies(true);
    ASSERT_TRUE(homeShows(false));
}

} // namespace
