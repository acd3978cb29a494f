#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/models/model_name_set.h"
#include "engine/models/repo.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace corvenna {

// Which cached stage bundles predate the flexible-shape declaration: a bundle is current when its
// "model.json" can be read and declares the accepted shapes of at least one feature as ranges or as an
// enumerated list; a missing or unreadable "model.json", or one without such a declaration, marks it legacy.
namespace KokoroAneModelCompatibility {

bool hasFlexibleShapes(const std::filesystem::path& bundle);

// The names, ascending, of the bundles that exist in the folder and are legacy.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                           const ModelNameSet& modelNames);

} // namespace KokoroAneModelCompatibility

// Replaces legacy stage bundles of a Kokoro repository folder: moves them aside to
// "<name>.pre-flexible-shape-migration", downloads the repository again, checks the new bundles and only
// then deletes the old ones; any failure puts the old bundles back. A repair cut short is finished or undone
// by the next one. Repairs of one folder wait for each other; other folders are repaired independently.
class KokoroAneModelCacheMigrationCoordinator {
public:
    // Downloads the repository's required files into the models root.
    using Downloader =
        std::function<void(Repo repo, const std::filesystem::path& modelsDirectory,
                           const DownloadProgressHandler& progressHandler, std::stop_token stop)>;

    static constexpr std::string_view backupSuffix = ".pre-flexible-shape-migration";

    // The process-wide coordinator, downloading through ModelHub.
    static KokoroAneModelCacheMigrationCoordinator& shared();

    explicit KokoroAneModelCacheMigrationCoordinator(Downloader downloader);

    // Throws the file-system error of a failed recovery or move, the download's error, or KokoroAneError
    // downloadFailed "Replacement bundles still lack FlexibleShapeInformation: <names>"; the old bundles are
    // back in place after every failure but an interrupted recovery.
    void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory,
                        const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});

private:
    void recoverInterruptedMigration(const std::filesystem::path& folder, const ModelNameSet& modelNames);
    void rollback(const std::vector<std::string>& names, const std::filesystem::path& folder);
    std::shared_ptr<std::mutex> folderLock(const std::filesystem::path& folder);

    AppLogger logger_{"KokoroAneModelCacheMigration"};
    Downloader downloader_;
    std::mutex locksMutex_;
    std::map<std::filesystem::path, std::shared_ptr<std::mutex>> folderLocks_;
};

} // namespace corvenna
