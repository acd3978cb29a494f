#include "app/desktop/xdg_login_item_service.h"

#include "app/library/platform_words.h"
#include "app/library/provider_error.h"
#include "platform/desktop_entry.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/private_files.h"

#include <cerrno>
#include <system_error>

namespace vellorquin {

namespace {

std::filesystem::path runningProgram() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program;
}

} // namespace

XdgLoginItemService::XdgLoginItemService()
    : XdgLoginItemService(runningProgram(), platform::paths::configHome() / "autostart") {}

XdgLoginItemService::XdgLoginItemService(std::filesystem::path executable,
                                         std::filesystem::path autostartFolder)
    : executable_(std::move(executable)), entry_(std::move(autostartFolder) / kFileName) {}

bool XdgLoginItemService::isInstalledLocation(const std::filesystem::path& executable) {
    if (executable.filename() != "Lumaret" || executable.parent_path().filename() != "bin")
        return false;
    std::error_code error;
    return std::filesystem::is_directory(executable.parent_path().parent_path() / "lib" / "lumaret", error);
}

std::string XdgLoginItemService::entryText(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumaret\n"
           "Comment=Start Lumaret when you log in\n"
           "Exec=" +
           platform::escapeDesktopEntryValue(platform::quoteExecArgument(executable.string())) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool XdgLoginItemService::isEnabled() const {
    std::error_code error;
    if (!std::filesystem::is_regular_file(entry_, error))
        return false;
    const std::optional<platform::DesktopEntry> entry = platform::DesktopEntry::read(entry_);
    return entry && !entry->boolean("Hidden") && entry->value("X-GNOME-Autostart-enabled") != "false";
}

LoginItemService::Status XdgLoginItemService::status() const {
    if (!isInstalledLocation(executable_))
        return Status::notFound;
    return isEnabled() ? Status::enabled : Status::notRegistered;
}

void XdgLoginItemService::setEnabled(bool enabled) {
    if (!isInstalledLocation(executable_)) {
        throw ProviderError("Launch at login requires the packaged " +
                            std::string(platform_words::kApplication) + ". Open the app from " +
                            std::string(platform_words::kApplicationsFolder) + " and try again.");
    }
    if (enabled) {
        if (isEnabled())
            return;
        platform::private_files::createDirectories(entry_.parent_path());
        platform::private_files::writeAtomically(entry_, entryText(executable_));
        return;
    }
    std::error_code error;
    const bool present = std::filesystem::is_symlink(entry_, error) || std::filesystem::exists(entry_, error);
    if (!present)
        return;
    if (!std::filesystem::remove(entry_, error) && error)
        throw platform::SystemError("Could not remove the login item " + entry_.string(), error.value());
}

} // namespace vellorquin
