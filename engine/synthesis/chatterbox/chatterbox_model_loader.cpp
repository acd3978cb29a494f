#include "engine/synthesis/chatterbox/chatterbox_model_loader.h"

#include "engine/foundation/asset_downloader.h"
#include "engine/foundation/tts_cache_directory.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_registry.h"
#include "engine/models/retry_policy.h"
#include "platform/file_removal.h"
#include "platform/private_files.h"

namespace corvenna {
namespace {

bool allPresent(const ChatterboxModelLoader::Plan& plan, const std::filesystem::path& repoDir) {
    std::error_code ignored;
    for (const auto& name : plan.requiredModels) {
        if (!std::filesystem::exists(repoDir / name, ignored))
            return false;
    }
    for (const auto name : plan.auxFiles) {
        if (!std::filesystem::exists(repoDir / name, ignored))
            return false;
    }
    return true;
}

std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

std::filesystem::path ChatterboxModelLoader::defaultCacheRoot() {
    const auto root = TtsCacheDirectory::ensure() / "Models";
    std::error_code ignored;
    if (!std::filesystem::exists(root, ignored))
        platform::private_files::createDirectories(root);
    return root;
}

void ChatterboxModelLoader::ensureAuxAssets(const Plan& plan, const std::filesystem::path& repoDir,
                                            const AppLogger& logger, std::stop_token stop) {
    for (const auto name : plan.auxFiles) {
        const auto destination = repoDir / name;
        std::error_code ignored;
        if (std::filesystem::exists(destination, ignored))
            continue;
        platform::private_files::createDirectories(destination.parent_path());
        const std::string url = ModelRegistry::resolveModel(remotePath(plan.repo), std::string(name),
                                                            "main"); // no revision overrides
        const auto body =
            AssetDownloader::fetchData(url, plan.descriptionPrefix + std::string(name), {}, logger, stop);
        AssetDownloader::defaultDataWriter(body, destination);
    }
}

std::vector<std::shared_ptr<const platform::neural::Model>>
ChatterboxModelLoader::load(const Plan& plan, const std::optional<std::filesystem::path>& cacheRoot,
                            const DownloadProgressHandler& progressHandler, const AppLogger& logger,
                            const std::function<void(const std::filesystem::path&)>& readAux,
                            std::stop_token stop) {
    const auto root = cacheRoot ? *cacheRoot : defaultCacheRoot();
    const auto repoDir = root / folderName(plan.repo);
    if (allPresent(plan, repoDir)) {
        logger.info(plan.foundLine + repoDir.string());
    } else {
        logger.info(plan.downloadLine);
        ModelHub::download(plan.repo, root, plan.variant, {}, DownloadConfig::defaults(), progressHandler,
                           nullptr, stop);
        ensureAuxAssets(plan, repoDir, logger, stop);
    }
    std::vector<std::shared_ptr<const platform::neural::Model>> models;
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuAndGPU;
    for (const auto& name : plan.requiredModels)
        models.push_back(platform::neural::Model::load(repoDir / name, configuration));
    try {
        readAux(repoDir);
    } catch (...) {
        const auto error = std::current_exception();
        if (ModelHub::offlineMode()) {
            logger.warning("Offline mode: aux assets failed to load and re-fetch blocked. " +
                           messageOf(error));
            throw;
        }
        if (RetryPolicy::isCancellation(error))
            throw;
        logger.warning("Aux assets failed to load (" + messageOf(error) + "); re-fetching");
        for (const auto name : plan.auxFiles)
            platform::removeIgnoringErrors(repoDir / name);
        ensureAuxAssets(plan, repoDir, logger, stop);
        readAux(repoDir);
    }
    return models;
}

} // namespace corvenna
