#include "platform/file_removal.h"

#include <system_error>

namespace platform {

void removeIgnoringErrors(const std::filesystem::path& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void removeAllIgnoringErrors(const std::filesystem::path& path) noexcept {
    try {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    } catch (...) {
        // The error_code form throws only when memory runs out; what it could not reach stays.
    }
}

} // namespace platform
