#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/models/hf_client.h"
#include "engine/models/hf_tree_lister.h"
#include "engine/models/model_name_set.h"
#include "engine/models/repo.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The engines' road to their models: download a repository (or one of its folders) into the models root,
// fetch single files, and load with one recovery policy (a failed load purges the cache and downloads once
// more, unless the failure was a cancellation, a transient network failure, or a model no runtime here can
// run). Every operation blocks on the calling thread; `stop` cancels. Operations for different repositories
// may run at once; callers serialise those for one repository.
class ModelHub {
public:
    ModelHub() = delete;

    static const AppLogger& logger();

    // Process-wide; while on, nothing reaches the network.
    static bool offlineMode() { return HFClient::offlineMode(); }
    static void setOfflineMode(bool offline) { HFClient::setOfflineMode(offline); }

    static const HubSession& session() { return HFClient::session(); }

    // Makes `to`/folderName hold every file the repository and variant require, plus the additional names:
    // lists the repository, adopts a legacy folder, checks the revision marker, fetches what is absent one
    // file after another (resuming partial files), reports progress from 0 to 0.5, and throws
    // DownloadError::modelNotFound when a required name is still missing.
    static void download(Repo repo, const std::filesystem::path& to,
                         std::optional<std::string_view> variant = {},
                         const ModelNameSet& additionalModelNames = {},
                         const DownloadConfig& config = DownloadConfig::defaults(),
                         const DownloadProgressHandler& progressHandler = nullptr,
                         const HubSession* configuration = nullptr, std::stop_token stop = {});

    // Fetches every file below one folder of the repository into `to` (a file with repository path P goes to
    // to/P), several at once, reporting progress from 0 to 1. `shouldSkip` leaves a path (and a folder's
    // whole content) out.
    static void downloadSubdirectory(Repo repo, std::string_view subdirectory,
                                     const std::filesystem::path& to,
                                     const DownloadConfig& config = DownloadConfig::defaults(),
                                     const DownloadProgressHandler& progressHandler = nullptr,
                                     const std::function<bool(const std::string& path)>& shouldSkip = nullptr,
                                     const HubSession* configuration = nullptr, std::stop_token stop = {});

    // A small file in memory, with retries and the body checks of the file downloader.
    static std::string fetchFile(const std::string& url, const std::string& description,
                                 std::int64_t maxAttempts, double minBackoff, std::stop_token stop = {});
    // One authenticated GET; the reply comes back whatever its status.
    static platform::HttpResponse fetchWithAuth(const std::string& url, std::stop_token stop = {});

    // Makes sure the required files are in the repository's cache folder (downloading what is missing), then
    // runs `load`. A failed load is retried once after the folder was purged and downloaded again, except in
    // offline mode, for a cancellation, for a transient network failure and when no runtime on this system
    // can run the model (a complete download would not help).
    template <class Load>
    static auto loadWithRecovery(Repo repo, const std::filesystem::path& directory,
                                 const ModelNameSet& requiredFiles, std::optional<std::string_view> variant,
                                 const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                                 Load&& load, std::stop_token stop = {}) -> decltype(load()) {
        std::optional<decltype(load())> result;
        loadWithRecoveryOnce(
            repo, directory, requiredFiles, variant, config, progressHandler, [&] { result.emplace(load()); },
            stop);
        return std::move(*result);
    }

    using LoadedModels = std::map<std::string, std::shared_ptr<platform::neural::Model>, std::less<>>;

    // The same policy for engines whose load only opens compiled models: returns them by name. Progress runs
    // from 0.5 to 1 while the models open.
    static LoadedModels
    loadModels(Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
               platform::neural::ComputeUnits computeUnits, std::optional<std::string_view> variant = {},
               const DownloadConfig& config = DownloadConfig::defaults(),
               const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});

    // After two failed loads: compares the cached files with the sizes the hub publishes and logs a verdict.
    static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                            const ModelNameSet& requiredFiles, std::stop_token stop = {});

    // Remove a repository's folder, or every model cache; failures are ignored.
    static void clearCache(Repo repo, const std::filesystem::path& directory);
    static void clearAllCaches();

    // For the listing of a model-set download: which folders to enter and which files to keep.
    static HFTreeLister::IncludeRule repoIncludeRule(std::optional<std::string> subPath,
                                                     std::vector<std::string> patterns);

private:
    static void loadWithRecoveryOnce(Repo repo, const std::filesystem::path& directory,
                                     const ModelNameSet& requiredFiles,
                                     std::optional<std::string_view> variant, const DownloadConfig& config,
                                     const DownloadProgressHandler& progressHandler,
                                     const std::function<void()>& load, std::stop_token stop);
};

} // namespace corvenna
