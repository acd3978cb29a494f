#include "engine/synthesis/luxtts/luxtts_resource_downloader.h"

#include "engine/foundation/tts_cache_directory.h"
#include "engine/models/model_hub.h"
#include "engine/models/repo.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/luxtts/luxtts_error.h"
#include "platform/task.h"

#include <algorithm>
#include <string>

namespace corvenna::LuxTtsResourceDownloader {

const AppLogger& logger() {
    static const AppLogger instance("LuxTtsResourceDownloader");
    return instance;
}

std::filesystem::path defaultCacheRoot() {
    const auto root = TtsCacheDirectory::ensure() / "Models";
    std::filesystem::create_directories(root);
    return root;
}

std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   std::string_view variant, const DownloadProgressHandler& progressHandler,
                                   std::stop_token stop) {
    const auto base = directory ? *directory : defaultCacheRoot();
    const auto repoDir = base / folderName(Repo::luxtts);
    const auto required = ModelNames::LuxTts::requiredFiles(variant);
    const bool present = std::ranges::all_of(required, [&repoDir](const std::string& file) {
        std::error_code error;
        return std::filesystem::exists(repoDir / file, error);
    });
    if (present) {
        logger().info("LuxTTS assets found in cache at " + repoDir.string());
        return repoDir;
    }
    logger().info("Downloading LuxTTS CoreML assets (" + std::string(variant) + "/) from HuggingFace…");
    try {
        ModelHub::download(Repo::luxtts, base, variant, {}, DownloadConfig::defaults(), progressHandler,
                           nullptr, stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw LuxTtsError::downloadFailed(error.what());
    }
    return repoDir;
}

} // namespace corvenna::LuxTtsResourceDownloader
