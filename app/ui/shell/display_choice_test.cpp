#include "app/ui/shell/display_choice.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellorquin::ui {
namespace {

const std::string kNeeds = " Lumaret needs an X11 or Wayland desktop session: start it from your desktop, ";

// The message names the platform that was tried: the one chosen on the command line or in the environment, or
// both when the program chose. -display names the X display as DISPLAY does, and wins over it, as it does for
// Qt; the program's own X connections are sent there too.
TEST(DisplayChoice, StartsWhereADisplayAnswersAndNamesWhatWasTriedWhenNoneDoes) {
    const struct {
        const char* name;
        std::vector<const char*> arguments;
        const char* qtPlatform;            // QT_QPA_PLATFORM
        const char* display;               // DISPLAY
        std::vector<std::string> xServers; // the X displays a server serves
        bool compositor;
        // What comes of it: the platform list and X display set for Qt (empty: none), and the message of a
        // start that cannot be (empty: it starts).
        std::string platforms;
        std::string xDisplay;
        std::string failure;
    } cases[] = {
        {"X11 answers", {}, nullptr, ":0", {":0"}, true, "xcb;wayland", "", ""},
        {"only Wayland answers", {}, nullptr, ":0", {}, true, "wayland;xcb", "", ""},
        {"no display",
         {},
         nullptr,
         nullptr,
         {},
         false,
         "wayland;xcb",
         "",
         "Lumaret: no X11 or Wayland display could be opened." + kNeeds +
             "or set DISPLAY or WAYLAND_DISPLAY."},
        {"-display without DISPLAY",
         {"-display", ":1"},
         nullptr,
         nullptr,
         {":1"},
         false,
         "xcb;wayland",
         ":1",
         ""},
        {"--display over DISPLAY",
         {"--display", ":1"},
         nullptr,
         ":0",
         {":1"},
         false,
         "xcb;wayland",
         ":1",
         ""},
        {"-display naming no server",
         {"-display", ":1"},
         nullptr,
         ":0",
         {":0"},
         false,
         "wayland;xcb",
         ":1",
         "Lumaret: no X11 or Wayland display could be opened." + kNeeds +
             "or set DISPLAY or WAYLAND_DISPLAY."},
        {"-display with X11 chosen",
         {"-platform", "xcb", "-display", ":1"},
         nullptr,
         nullptr,
         {":1"},
         false,
         "",
         ":1",
         ""},
        {"Wayland chosen, X11 answering",
         {},
         "wayland",
         ":0",
         {":0"},
         false,
         "",
         "",
         "Lumaret: no Wayland display could be opened for QT_QPA_PLATFORM=wayland." + kNeeds +
             "set WAYLAND_DISPLAY, or choose another platform."},
        {"X11 chosen on the command line over the environment's Wayland",
         {"-platform", "xcb"},
         "wayland",
         ":0",
         {},
         true,
         "",
         "",
         "Lumaret: no X11 display could be opened for -platform xcb." + kNeeds +
             "set DISPLAY or pass -display, or choose another platform."},
        {"both chosen, neither answering",
         {},
         "xcb;wayland-egl:foo",
         ":0",
         {},
         false,
         "",
         "",
         "Lumaret: no X11 or Wayland display could be opened for QT_QPA_PLATFORM=xcb;wayland-egl:foo." +
             kNeeds + "set DISPLAY or WAYLAND_DISPLAY, or choose another platform."},
        {"the first chosen that answers", {}, "XCB;wayland", ":0", {}, true, "", "", ""},
        {"offscreen is left for Qt to judge",
         {"--platform", "offscreen"},
         "xcb",
         nullptr,
         {},
         false,
         "",
         "",
         ""},
        {"-platform=... is no option to Qt",
         {"-platform=offscreen"},
         "wayland",
         nullptr,
         {},
         false,
         "",
         "",
         "Lumaret: no Wayland display could be opened for QT_QPA_PLATFORM=wayland." + kNeeds +
             "set WAYLAND_DISPLAY, or choose another platform."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> argv{"Lumaret"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const DisplayChoice choice = chooseDisplay(
            DisplayRequest::read(static_cast<int>(argv.size()), argv.data(), c.qtPlatform, c.display),
            {[&](const std::string& display) { return std::ranges::count(c.xServers, display) > 0; },
             [&] { return c.compositor; }});
        EXPECT_EQ(choice.starts, c.failure.empty());
        EXPECT_EQ(choice.failure, c.failure);
        EXPECT_EQ(choice.platforms.value_or(""), c.platforms);
        EXPECT_EQ(choice.display.value_or(""), c.xDisplay);
    }
}

} // namespace
} // namespace vellorquin::ui
