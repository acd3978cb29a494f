#include "engine/foundation/tts_cache_directory.h"

#include "platform/paths.h"
#include "platform/private_files.h"

namespace corvenna::TtsCacheDirectory {

std::filesystem::path ensure() {
    const auto folder = platform::paths::cacheHome() / "corvenna";
    std::error_code ignored;
    if (!std::filesystem::exists(folder, ignored))
        platform::private_files::createDirectories(folder);
    return folder;
}

} // namespace corvenna::TtsCacheDirectory
