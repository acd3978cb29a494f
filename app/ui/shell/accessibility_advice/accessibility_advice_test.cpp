// The real program's Home and Configuration pages on a desktop whose assistive technologies are turned off
// and on while the page is shown, read from the accessibility bus of testing/with-x11-display as a screen
// reader reads it: the advice to turn them on is there only while they are off.
#include "testing/accessible_elements.h"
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

// Which of the page's texts the program shows on the bus.
struct ShownTexts {
    bool heading = false;
    bool advice = false;
};

// Walks the program's elements afresh (nothing of an earlier walk is taken from libatspi's cache).
ShownTexts readShownTexts(pid_t pid, const Page& page) {
    ShownTexts shown;
    testing_support::forEachAccessibleElement(pid, [&](AtspiAccessible* element, std::string_view name) {
        if (name == page.heading)
            shown.heading = shown.heading || testing_support::hasState(element, ATSPI_STATE_VISIBLE);
        else if (name == page.advice)
            shown.advice = shown.advice || testing_support::hasState(element, ATSPI_STATE_VISIBLE);
    });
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
