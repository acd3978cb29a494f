#include "platform/file_status.h"

#include <system_error>

namespace platform {

bool entryExists(const std::filesystem::path& path) noexcept {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

bool isRegularFileEntry(const std::filesystem::path& path) noexcept {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

} // namespace platform
