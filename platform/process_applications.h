#pragma once

#include "platform/desktop_entry.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform {

// The desktop-file ID of the application whose systemd or Flatpak scope holds a process, from the text of
// its /proc/<pid>/cgroup: the unit "app[-<launcher>]-<ID>-<random>.scope" or
// "app[-<launcher>]-<ID>[@<random>].service" (with systemd's "\xNN" escapes), "flatpak-<ID>-<n>.scope" or
// GNOME's "gnome-launched-<ID>.desktop-<n>.scope". None when the process sits in no such unit.
std::optional<std::string> desktopIdFromCgroup(std::string_view cgroup);

// The applications of the processes of a /proc tree: a process's application is the one of its scope, else
// the installed application whose desktop file runs the process's program (/proc/<pid>/exe).
class ProcessApplications {
public:
    // The desktop files are read once, when a process first needs them.
    explicit ProcessApplications(
        std::filesystem::path procRoot = "/proc",
        std::vector<std::filesystem::path> applicationFolders = DesktopFileIndex::applicationFolders());

    std::optional<std::string> applicationOf(pid_t pid);
    // Every process of the tree that has an application, in no particular order.
    std::vector<std::pair<pid_t, std::string>> running();

private:
    const DesktopFileIndex& index();

    std::filesystem::path procRoot_;
    std::vector<std::filesystem::path> applicationFolders_;
    std::unique_ptr<DesktopFileIndex> index_;
};

} // namespace platform
