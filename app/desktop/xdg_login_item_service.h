#pragma once

#include "app/desktop/login_item_service.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vellorquin {

// The login item as an XDG autostart entry: "Lumaret.desktop" in the user's autostart folder, which the
// desktop session reads at login. Only an installed Lumaret ("<prefix>/bin/Lumaret" beside
// "<prefix>/lib/lumaret") registers itself: a program in a build folder would be started from there at every
// login.
class XdgLoginItemService final : public LoginItemService {
public:
    static constexpr std::string_view kFileName = "Lumaret.desktop";

    // The running program and $XDG_CONFIG_HOME/autostart unless given.
    XdgLoginItemService();
    XdgLoginItemService(std::filesystem::path executable, std::filesystem::path autostartFolder);

    // Throws ProviderError when Lumaret does not run from its installed location, platform::Error when the
    // entry cannot be written or removed. Does nothing when the entry is already as wanted.
    void setEnabled(bool enabled) override;
    // Not found unless Lumaret runs from its installed location; else enabled or not registered as the
    // autostart entry says.
    Status status() const override;

    // The entry is there and the session has not been told to skip it (Hidden, X-GNOME-Autostart-enabled).
    bool isEnabled() const;

    static bool isInstalledLocation(const std::filesystem::path& executable);
    // The entry's text for a program.
    static std::string entryText(const std::filesystem::path& executable);

private:
    std::filesystem::path executable_;
    std::filesystem::path entry_;
};

} // namespace vellorquin
