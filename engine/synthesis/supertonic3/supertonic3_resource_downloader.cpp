#include "engine/synthesis/supertonic3/supertonic3_resource_downloader.h"

#include "engine/foundation/app_logger.h"
#include "engine/foundation/tts_cache_directory.h"
#include "engine/models/model_hub.h"
#include "engine/models/repo.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/supertonic3/supertonic3_error.h"
#include "platform/error.h"
#include "platform/task.h"

namespace corvenna::Supertonic3ResourceDownloader {
namespace {

namespace fs = std::filesystem;

const AppLogger& logger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

fs::path modelsRoot(const std::optional<fs::path>& directory) {
    if (directory)
        return *directory;
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!itemExists(root))
        fs::create_directories(root);
    return root;
}

std::string currentError() {
    return platform::describe(std::current_exception(), "unknown error");
}

} // namespace

fs::path repositoryFolder(const std::optional<fs::path>& directory) {
    return modelsRoot(directory) / folderName(Repo::supertonic3);
}

fs::path ensureModels(const std::optional<fs::path>& directory, std::optional<std::string_view> veVariant,
                      const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = modelsRoot(directory);
    const fs::path folder = root / folderName(Repo::supertonic3);
    bool cached = true;
    for (const std::string& file : ModelNames::Supertonic3::requiredFiles(veVariant))
        cached = cached && itemExists(folder / file);
    if (cached) {
        logger().info("Supertonic-3 assets found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace…");
    try {
        ModelHub::download(Repo::supertonic3, root, veVariant, {}, DownloadConfig::defaults(),
                           progressHandler, nullptr, stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        throw Supertonic3Error::downloadFailed(currentError());
    }
    return folder;
}

fs::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                            const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path folder = repositoryFolder(directory);
    const std::string raw(Supertonic3Voices::rawValue(voice));
    const std::string relative = Supertonic3Voices::fileName(voice);
    const fs::path file = folder / relative;
    if (itemExists(file)) {
        logger().info("Supertonic-3 voice " + raw + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace…");
    try {
        ModelHub::downloadSubdirectory(
            Repo::supertonic3, "voice_styles", folder, DownloadConfig::defaults(), progressHandler,
            [&relative](const std::string& path) { return path != relative; }, nullptr, stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        throw Supertonic3Error::downloadFailed("voice " + raw + ": " + currentError());
    }
    if (itemExists(file))
        return file;
    throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
}

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                     const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler, stop));
}

} // namespace corvenna::Supertonic3ResourceDownloader
