#include "app/ui/shell/display_choice.h"

#include "platform/ascii.h"

#include <ranges>
#include <string_view>

namespace vellorquin::ui {
namespace {

std::optional<std::string> given(const char* value) {
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

// The kinds of display a start tried, for the message.
struct Tried {
    bool x11 = false;
    bool wayland = false;
};

std::string failureText(Tried tried, const std::string& chosenBy) {
    if (!tried.x11 && !tried.wayland)
        tried = {true, true}; // a platform list naming no plugin: say what any start would need
    const bool both = tried.x11 && tried.wayland;
    const std::string kinds = both ? "X11 or Wayland" : tried.x11 ? "X11" : "Wayland";
    const std::string set = both        ? "set DISPLAY or WAYLAND_DISPLAY"
                            : tried.x11 ? "set DISPLAY or pass -display"
                                        : "set WAYLAND_DISPLAY";
    std::string text = "Lumaret: no " + kinds + " display could be opened";
    if (!chosenBy.empty())
        text += " for " + chosenBy;
    text += ". Lumaret needs an X11 or Wayland desktop session: start it from your desktop, ";
    text += chosenBy.empty() ? "or " + set : set + ", or choose another platform";
    return text + ".";
}

} // namespace

DisplayRequest DisplayRequest::read(int argc, const char* const* argv, const char* qtPlatform,
                                    const char* display) {
    DisplayRequest request;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view option = argv[i];
        if (option.starts_with("--"))
            option.remove_prefix(1);
        if (option == "-platform")
            request.platformArgument = argv[++i];
        else if (option == "-display")
            request.displayArgument = argv[++i];
    }
    request.environmentPlatform = given(qtPlatform);
    request.environmentDisplay = given(display);
    return request;
}

DisplayChoice chooseDisplay(const DisplayRequest& request, const DisplayProbes& probes) {
    DisplayChoice choice;
    choice.display = request.displayArgument;
    const std::optional<std::string> xDisplay =
        request.displayArgument ? request.displayArgument : request.environmentDisplay;
    const auto x11Answers = [&] { return xDisplay && probes.x11(*xDisplay); };

    std::string chosenBy;
    std::optional<std::string> chosen;
    if (request.platformArgument) {
        chosen = request.platformArgument;
        chosenBy = "-platform " + *chosen;
    } else if (request.environmentPlatform) {
        chosen = request.environmentPlatform;
        chosenBy = "QT_QPA_PLATFORM=" + *chosen;
    }
    if (!chosen) {
        const bool x11 = x11Answers();
        choice.starts = x11 || probes.wayland();
        choice.platforms = x11 ? "xcb;wayland" : "wayland;xcb";
        if (!choice.starts)
            choice.failure = failureText({true, true}, {});
        return choice;
    }

    // Qt's list: plugin names separated by ";", each with optional arguments after ":".
    Tried tried;
    for (const auto entry : std::views::split(std::string_view(*chosen), ';')) {
        const std::string_view plugin(entry.begin(), entry.end());
        const std::string name = platform::ascii::lowercased(plugin.substr(0, plugin.find(':')));
        if (name.empty())
            continue;
        if (name == "xcb") {
            tried.x11 = true;
            if (!x11Answers())
                continue;
        } else if (name.starts_with("wayland")) {
            tried.wayland = true;
            if (!probes.wayland())
                continue;
        }
        choice.starts = true;
        return choice;
    }
    choice.failure = failureText(tried, chosenBy);
    return choice;
}

} // namespace vellorquin::ui
