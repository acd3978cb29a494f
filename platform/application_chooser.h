#pragma once

#include <optional>
#include <string>

namespace platform {

// A modal list of the installed applications (those the applications menu shows) from which the user picks
// one. Returns when the list closes. Main thread only.
class ApplicationChooser {
public:
    virtual ~ApplicationChooser() = default;

    // The desktop file ID of the chosen application ("org.gnome.TextEditor"); none when the user cancels.
    virtual std::optional<std::string> chooseApplication() = 0;
};

} // namespace platform
