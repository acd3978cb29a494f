#include "engine/models/repository_path.h"

namespace corvenna {

bool isSafeRepositoryPath(std::string_view path) {
    if (path.empty() || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const auto component =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

void requireSafeRepositoryPath(std::string_view path) {
    if (!isSafeRepositoryPath(path))
        throw UnsafeRepositoryPathError("The model hub listed an unsafe file path: \"" + std::string(path) +
                                        "\".");
}

std::filesystem::path joinedUnder(const std::filesystem::path& root, std::string_view path) {
    requireSafeRepositoryPath(path);
    return root / std::filesystem::path(std::string(path));
}

std::string_view withoutPrefixFolder(std::string_view path, std::string_view prefix) {
    if (!prefix.empty() && path.size() > prefix.size() && path.starts_with(prefix) &&
        path[prefix.size()] == '/')
        return path.substr(prefix.size() + 1);
    return path;
}

} // namespace corvenna
