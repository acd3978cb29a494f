#include "platform/application_identity.h"

#include <fstream>
#include <system_error>

namespace platform {

namespace {

// The file names of the program a process runs: its executable, then its first command-line argument (which
// differs for programs started through a link or an interpreter).
std::vector<std::string> programNames(pid_t pid) {
    std::vector<std::string> names;
    const std::filesystem::path process = std::filesystem::path("/proc") / std::to_string(pid);
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink(process / "exe", error);
    if (!error)
        names.push_back(exe.filename().string());
    std::ifstream cmdline(process / "cmdline", std::ios::binary);
    std::string first;
    if (std::getline(cmdline, first, '\0') && !first.empty())
        names.push_back(std::filesystem::path(first).filename().string());
    return names;
}

const InstalledApplication* findApplication(const WindowFacts& window, const DesktopFileIndex& index) {
    if (window.gtkApplicationId) {
        if (const auto* found = index.find(*window.gtkApplicationId))
            return found;
    }
    for (const std::string* name : {&window.wmClass, &window.wmInstance}) {
        if (name->empty())
            continue;
        if (const auto* found = index.findByStartupWMClass(*name))
            return found;
    }
    for (const std::string* name : {&window.wmClass, &window.wmInstance}) {
        if (name->empty())
            continue;
        if (const auto* found = index.findIgnoringCase(*name))
            return found;
    }
    if (window.pid) {
        for (const std::string& program : programNames(*window.pid)) {
            if (const auto* found = index.findByProgram(program))
                return found;
        }
    }
    return nullptr;
}

} // namespace

ApplicationIdentity identifyApplication(const WindowFacts& window, const DesktopFileIndex& index,
                                        std::string_view locale) {
    ApplicationIdentity identity;
    if (const InstalledApplication* application = findApplication(window, index)) {
        identity.desktopId = application->id;
        identity.name = application->entry.localizedValue("Name", locale).value_or(application->id);
        for (const std::string& category : application->entry.list("Categories"))
            identity.terminal = identity.terminal || category == "TerminalEmulator";
        return identity;
    }
    identity.name =
        !window.wmClass.empty() ? window.wmClass : window.gtkApplicationId.value_or(window.wmInstance);
    return identity;
}

} // namespace platform
