#include "platform/process_applications.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

// systemd's unit-name escapes: "\x2d" is "-".
std::string unescapeUnitName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned value = 0;
        if (name[i] == '\\' && i + 4 <= name.size() && name[i + 1] == 'x' &&
            std::from_chars(name.data() + i + 2, name.data() + i + 4, value, 16).ptr == name.data() + i + 4) {
            out.push_back(static_cast<char>(value));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The ID in one cgroup path component, when it is an application's unit.
std::optional<std::string> idOfUnit(std::string_view unit) {
    std::string_view rest;
    if (unit.starts_with("gnome-launched-") && unit.ends_with(".scope")) {
        rest = unit.substr(15, unit.size() - 15 - 6);
        const std::size_t desktop = rest.rfind(".desktop-");
        if (desktop == std::string_view::npos || desktop == 0)
            return std::nullopt;
        return unescapeUnitName(rest.substr(0, desktop));
    }
    if (unit.starts_with("flatpak-") && unit.ends_with(".scope")) {
        rest = unit.substr(8, unit.size() - 8 - 6);
        const std::size_t dash = rest.rfind('-');
        if (dash == std::string_view::npos || dash == 0)
            return std::nullopt;
        return unescapeUnitName(rest.substr(0, dash));
    }
    if (!unit.starts_with("app-"))
        return std::nullopt;
    if (unit.ends_with(".scope")) {
        rest = unit.substr(4, unit.size() - 4 - 6);
        // The random part after the last dash.
        const std::size_t dash = rest.rfind('-');
        if (dash == std::string_view::npos || dash == 0)
            return std::nullopt;
        rest = rest.substr(0, dash);
    } else if (unit.ends_with(".service")) {
        rest = unit.substr(4, unit.size() - 4 - 8);
        if (const std::size_t at = rest.find('@'); at != std::string_view::npos)
            rest = rest.substr(0, at);
    } else {
        return std::nullopt;
    }
    // An ID holds no unescaped dash, so one left in front ends the launcher's name ("gnome", "flatpak").
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos)
        rest = rest.substr(dash + 1);
    if (rest.empty() || rest.find('-') != std::string_view::npos)
        return std::nullopt;
    return unescapeUnitName(rest);
}

std::optional<std::string> readSmallFile(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::optional<std::string> desktopIdFromCgroup(std::string_view cgroup) {
    // The unified hierarchy ("0::/…") and systemd's own ("1:name=systemd:/…", beside it on hybrid systems).
    std::vector<std::string_view> paths;
    std::size_t start = 0;
    while (start < cgroup.size()) {
        std::size_t end = cgroup.find('\n', start);
        if (end == std::string_view::npos)
            end = cgroup.size();
        const std::string_view line = cgroup.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        if ((line.substr(0, first) == "0" && controllers.empty()) || controllers == "name=systemd")
            paths.push_back(line.substr(second + 1));
    }
    for (std::string_view rest : paths) {
        // The innermost application unit.
        while (!rest.empty()) {
            const std::size_t slash = rest.rfind('/');
            const std::string_view component =
                slash == std::string_view::npos ? rest : rest.substr(slash + 1);
            if (std::optional<std::string> id = idOfUnit(component))
                return id;
            if (slash == std::string_view::npos)
                break;
            rest = rest.substr(0, slash);
        }
    }
    return std::nullopt;
}

ProcessApplications::ProcessApplications(fs::path procRoot, std::vector<fs::path> applicationFolders)
    : procRoot_(std::move(procRoot)), applicationFolders_(std::move(applicationFolders)) {}

const DesktopFileIndex& ProcessApplications::index() {
    if (!index_)
        index_ = std::make_unique<DesktopFileIndex>(applicationFolders_);
    return *index_;
}

std::optional<std::string> ProcessApplications::applicationOf(pid_t pid) {
    const fs::path process = procRoot_ / std::to_string(pid);
    if (const std::optional<std::string> cgroup = readSmallFile(process / "cgroup"))
        if (std::optional<std::string> id = desktopIdFromCgroup(*cgroup))
            return id;
    std::error_code error;
    std::string program = fs::read_symlink(process / "exe", error).filename().string();
    if (error || program.empty())
        return std::nullopt;
    constexpr std::string_view kDeleted = " (deleted)"; // the program was replaced while it runs
    if (program.ends_with(kDeleted))
        program.resize(program.size() - kDeleted.size());
    if (const InstalledApplication* application = index().findByProgram(program))
        return application->id;
    return std::nullopt;
}

std::vector<std::pair<pid_t, std::string>> ProcessApplications::running() {
    std::vector<std::pair<pid_t, std::string>> result;
    std::error_code error;
    // Processes come and go while the folder is read: an entry that vanished is passed over.
    for (fs::directory_iterator entry(procRoot_, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!allDigits(name))
            continue;
        pid_t pid = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc())
            continue;
        if (std::optional<std::string> id = applicationOf(pid))
            result.emplace_back(pid, std::move(*id));
    }
    return result;
}

} // namespace platform
