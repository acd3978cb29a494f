#include "platform/resources.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace platform {

namespace {

bool isDirectory(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

} // namespace

std::optional<std::filesystem::path> Resources::folderFor(const std::filesystem::path& program,
                                                          const char* override) {
    if (override != nullptr && *override != '\0')
        return std::filesystem::path(override);
    if (program.empty())
        return std::nullopt;

    const std::filesystem::path programFolder = program.parent_path();
    if (programFolder.filename() == "bin") {
        const std::filesystem::path installed = programFolder.parent_path() / "lib" / "lumaret";
        if (isDirectory(installed))
            return installed;
    }
    // A build tree keeps its programs in subfolders; its top is the folder with the CMake cache.
    for (std::filesystem::path folder = programFolder; !folder.empty(); folder = folder.parent_path()) {
        if (isRegularFile(folder / "CMakeCache.txt")) {
            const std::filesystem::path resources = folder / "resources";
            if (isDirectory(resources))
                return resources;
            return std::nullopt;
        }
        if (folder == folder.root_path())
            break;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> Resources::folder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string variable(kOverrideVariable);
    return folderFor(error ? std::filesystem::path() : program, std::getenv(variable.c_str()));
}

} // namespace platform
