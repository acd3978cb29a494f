#include "engine/synthesis/styletts2/tonquil_resource_downloader.h"

#include "engine/models/model_hub.h"
#include "engine/models/repo.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/styletts2/styletts2_resource_downloader.h"
#include "engine/synthesis/styletts2/tonquil_error.h"
#include "platform/task.h"

#include <algorithm>

namespace corvenna::TonquilResourceDownloader {

namespace fs = std::filesystem;

const AppLogger& logger() {
    static const AppLogger instance("TonquilResourceDownloader");
    return instance;
}

fs::path ensureModels(TonquilVariant variant, const std::optional<fs::path>& directory,
                      const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = directory ? *directory : StyleTTS2ResourceDownloader::defaultCacheRoot();
    const Repo repo = tonquilRepo(variant);
    const fs::path folder = root / folderName(repo);
    const std::string word(platform::toString(variant));
    const ModelNameSet required = ModelNames::Tonquil::requiredModels();
    if (std::ranges::all_of(required, [&](const std::string& name) {
            std::error_code error;
            return fs::exists(fs::symlink_status(folder / name, error));
        })) {
        logger().info("Tonquil " + word + " models found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Tonquil " + word + " CoreML models from HuggingFace…");
    try {
        ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaults(), progressHandler, nullptr,
                           stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw TonquilError::downloadFailed(error.what());
    }
    return folder;
}

} // namespace corvenna::TonquilResourceDownloader
