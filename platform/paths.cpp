#include "platform/paths.h"

#include "platform/error.h"
#include "platform/private_files.h"
#include "platform/run_folder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform::paths {
namespace {

std::filesystem::path home() {
    const char* h = std::getenv("HOME");
    if (h == nullptr || *h == '\0')
        throw Error("The HOME environment variable is not set.");
    return h;
}

std::filesystem::path xdg(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // The XDG rules ignore relative values.
    if (value != nullptr && value[0] == '/')
        return value;
    return home() / fallback;
}

} // namespace

std::filesystem::path dataHome() {
    return xdg("XDG_DATA_HOME", ".local/share");
}
std::filesystem::path configHome() {
    return xdg("XDG_CONFIG_HOME", ".config");
}
std::filesystem::path cacheHome() {
    return xdg("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path libraryFolder() {
    return dataHome() / "Vellorquin";
}

std::filesystem::path sharedTemporaryFolder() {
    const auto folder = cacheHome() / "Vellorquin" / "Temporary";
    private_files::createDirectories(folder);
    private_files::requireOwnedDirectory(folder);
    return folder;
}

std::filesystem::path temporaryFolder() {
    return run_folder::held(sharedTemporaryFolder());
}

std::string expandingTilde(std::string_view path) {
    if (!path.starts_with('~'))
        return std::string(path);
    const auto slash = path.find('/');
    const std::string name(
        path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);

    std::string folder;
    if (name.empty()) {
        const char* h = std::getenv("HOME");
        if (h != nullptr && *h != '\0')
            folder = h;
    }
    if (folder.empty()) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        const int rc = name.empty()
                           ? ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)
                           : ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
            return std::string(path);
        folder = found->pw_dir;
    }
    // "~/" on a home of "/" must not become "//".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder == "/" && !rest.empty())
        return std::string(rest);
    return folder + std::string(rest);
}

std::string standardized(std::string_view path) {
    std::string absolute(path);
    if (absolute.empty() || absolute.front() != '/')
        absolute = std::filesystem::current_path().string() + "/" + absolute;
    std::vector<std::string_view> parts;
    std::string_view rest(absolute);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (auto part : parts) {
        out.push_back('/');
        out.append(part);
    }
    return out.empty() ? "/" : out;
}

} // namespace platform::paths
