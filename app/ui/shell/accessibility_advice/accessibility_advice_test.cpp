// The real program's Home and Configuration pages on a desktop whose assistive technologies are turned off
// and on while the page is shown, read from the accessibility bus of testing/with-x11-display as a screen
// reader reads it: the advice to turn them on is there only while they are off.
#include "testing/assistive_technologies.h"
#include "testing/eventually.h"
#include "testing/running_lumaret.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A page as the program is started on it: a text that tells it is shown, and its advice.
struct Page {
    const char* name;
    std::vector<std::string> arguments;
    std::string_view heading;
    std::string_view advice;
};

const Page kPages[] = {
    {"Home",
     {},
     "Turn a thought into words.",
     "Turn on assistive technologies in your desktop's accessibility settings. Then place your cursor in "
     "another "
     "app and use the recording shortcut."},
    {"Configuration",
     {"vellorquin://settings"},
     "Recording & output",
     "Auto-paste needs assistive technologies turned on in your desktop's accessibility settings."},
};
// More than every control of the main window; a walk that would go on is cut there.
constexpr int kMaximumElements = 5000;

// Which of the page's texts the program shows on the bus.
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
ShownTexts readShownTexts(pid_t pid, const Page& page) {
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
                if (name == page.heading)
                    shown.heading = shown.heading || visible(element);
                else if (name == page.advice)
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

class AccessibilityAdvice : public ::testing::Test {
protected:
    AccessibilityAdvice() { atspi_init(); }

    // Waits until the page is on the bus with the advice shown or not.
    static ::testing::AssertionResult pageShows(const testing_support::RunningLumaret& lumaret,
                                                const Page& page, bool advice) {
        ShownTexts shown;
        if (testing_support::eventually([&] {
                shown = readShownTexts(lumaret.pid(), page);
                return shown.heading && shown.advice == advice;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << page.name << ": heading shown: " << shown.heading
                                             << ", advice shown: " << shown.advice << "; Lumaret said:\n"
                                             << lumaret.log();
    }

    // Qt puts its widgets on the bus whatever the desktop's switch says, so that the page can be read while
    // assistive technologies are off.
    testing_support::ScopedEnv alwaysOnTheBus_{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
};

TEST_F(AccessibilityAdvice, IsShownOnlyWhileAssistiveTechnologiesAreOff) {
    for (const Page& page : kPages) {
        testing_support::setAssistiveTechnologies(false);
        testing_support::RunningLumaret lumaret;
        lumaret.start(page.arguments);
        ASSERT_TRUE(pageShows(lumaret, page, true));
        testing_support::setAssistiveTechnologies(true);
        ASSERT_TRUE(pageShows(lumaret, page, false));
        testing_support::setAssistiveTechnologies(false);
        ASSERT_TRUE(pageShows(lumaret, page, true));
    }
}

} // namespace
