#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/models/repo.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The loading road both Chatterbox engines share: find the model folder in the cache (presence of every
// file only) or download the repository and then fetch the auxiliary files one by one, open the models,
// then read the auxiliary data, deleting and fetching the auxiliary files once more when that fails (not in
// offline mode, not after a cancellation).
struct ChatterboxModelLoader {
    struct Plan {
        Repo repo;
        std::optional<std::string> variant;         // of the repository download
        std::vector<std::string> requiredModels;    // model folders, in the order they are opened
        std::span<const std::string_view> auxFiles; // fetched one by one, in this order
        std::string foundLine;         // logged with the folder's path when everything is present
        std::string downloadLine;      // logged before the repository download
        std::string descriptionPrefix; // "chatterbox " + file name describes a fetch
    };

    // "Models" in the synthesis cache folder, created when missing.
    static std::filesystem::path defaultCacheRoot();

    // Runs the road and returns the opened models in the plan's order; readAux reads the folder's auxiliary
    // files and keeps what it read. Errors of the download, the fetches and the models pass through.
    static std::vector<std::shared_ptr<const platform::neural::Model>>
    load(const Plan& plan, const std::optional<std::filesystem::path>& cacheRoot,
         const DownloadProgressHandler& progressHandler, const AppLogger& logger,
         const std::function<void(const std::filesystem::path& repoDir)>& readAux, std::stop_token stop = {});

    // Fetches each auxiliary file missing from the folder with one plain GET at revision "main"; throws
    // AssetDownloader::Error ("chatterbox <name>") on a reply outside 2xx. Files fetched before a failure
    // stay.
    static void ensureAuxAssets(const Plan& plan, const std::filesystem::path& repoDir,
                                const AppLogger& logger, std::stop_token stop = {});
};

} // namespace corvenna
