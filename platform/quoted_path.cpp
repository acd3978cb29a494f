#include "platform/quoted_path.h"

namespace platform {

std::string quotedPath(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

} // namespace platform
