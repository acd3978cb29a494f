#include "engine/synthesis/kokoro/kokoro_ane_model_cache_migration.h"

#include "engine/models/model_hub.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/neural/onnx/onnx_manifest.h"

#include <algorithm>
#include <exception>

namespace corvenna {
namespace {

namespace fs = std::filesystem;

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

fs::path backupOf(const fs::path& folder, const std::string& name) {
    return folder / (name + std::string(KokoroAneModelCacheMigrationCoordinator::backupSuffix));
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string describe(const std::error_code& error) {
    return error.message();
}

} // namespace

bool KokoroAneModelCompatibility::hasFlexibleShapes(const fs::path& bundle) {
    if (!fs::is_regular_file(bundle / "model.json"))
        return false;
    try {
        const auto manifest = platform::neural::onnx::OnnxManifest::read(bundle);
        const auto flexible = [](const platform::neural::onnx::OnnxManifest::FunctionDeclaration& function) {
            return std::any_of(function.shapes.begin(), function.shapes.end(), [](const auto& entry) {
                return !entry.second.ranges.empty() || !entry.second.enumerated.empty();
            });
        };
        return flexible(manifest.everyFunction) ||
               std::any_of(manifest.functions.begin(), manifest.functions.end(),
                           [&](const auto& entry) { return flexible(entry.second); });
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string>
KokoroAneModelCompatibility::existingBundlesRequiringMigration(const fs::path& folder,
                                                               const ModelNameSet& modelNames) {
    std::vector<std::string> stale;
    for (const auto& name : modelNames) {
        if (itemExists(folder / name) && !hasFlexibleShapes(folder / name))
            stale.push_back(name);
    }
    return stale;
}

KokoroAneModelCacheMigrationCoordinator& KokoroAneModelCacheMigrationCoordinator::shared() {
    static KokoroAneModelCacheMigrationCoordinator coordinator([](Repo repo, const fs::path& modelsDirectory,
                                                                  const DownloadProgressHandler& progress,
                                                                  std::stop_token stop) {
        ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig::defaults(), progress,
                           nullptr, std::move(stop));
    });
    return coordinator;
}

KokoroAneModelCacheMigrationCoordinator::KokoroAneModelCacheMigrationCoordinator(Downloader downloader)
    : downloader_(std::move(downloader)) {}

std::shared_ptr<std::mutex> KokoroAneModelCacheMigrationCoordinator::folderLock(const fs::path& folder) {
    std::lock_guard guard(locksMutex_);
    auto& lock = folderLocks_[folder.lexically_normal()];
    if (!lock)
        lock = std::make_shared<std::mutex>();
    return lock;
}

void KokoroAneModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const DownloadProgressHandler& progressHandler,
                                                             std::stop_token stop) {
    const auto lock = folderLock(repoDirectory);
    std::lock_guard guard(*lock);
    const auto names = ModelNames::KokoroAne::requiredCoreMLModels();
    recoverInterruptedMigration(repoDirectory, names);
    const auto stale = KokoroAneModelCompatibility::existingBundlesRequiringMigration(repoDirectory, names);
    if (stale.empty())
        return;
    logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " +
                    joined(stale));
    std::vector<std::string> moved;
    for (const auto& name : stale) {
        std::error_code error;
        fs::rename(repoDirectory / name, backupOf(repoDirectory, name), error);
        if (error) {
            rollback(moved, repoDirectory);
            throw fs::filesystem_error("Cannot move a legacy Kokoro bundle aside", repoDirectory / name,
                                       backupOf(repoDirectory, name), error);
        }
        moved.push_back(name);
    }
    try {
        downloader_(repo, modelsDirectory, progressHandler, stop);
    } catch (...) {
        rollback(moved, repoDirectory);
        throw;
    }
    std::vector<std::string> failing;
    for (const auto& name : moved) {
        if (!KokoroAneModelCompatibility::hasFlexibleShapes(repoDirectory / name))
            failing.push_back(name);
    }
    if (!failing.empty()) {
        rollback(moved, repoDirectory);
        throw KokoroAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                             joined(failing));
    }
    for (const auto& name : moved) {
        std::error_code error;
        fs::remove_all(backupOf(repoDirectory, name), error);
        if (error)
            logger_.warning("Could not remove Kokoro ANE migration backup at " +
                            backupOf(repoDirectory, name).string() + ": " + describe(error));
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void KokoroAneModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path& folder,
                                                                          const ModelNameSet& modelNames) {
    for (const auto& name : modelNames) {
        const auto backup = backupOf(folder, name);
        if (!itemExists(backup))
            continue;
        std::error_code error;
        if (KokoroAneModelCompatibility::hasFlexibleShapes(folder / name)) {
            fs::remove_all(backup, error);
            if (error)
                logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() +
                                ": " + describe(error));
            continue;
        }
        if (itemExists(folder / name)) {
            fs::remove_all(folder / name, error);
            if (error)
                throw fs::filesystem_error("Cannot remove a broken Kokoro bundle", folder / name, error);
        }
        fs::rename(backup, folder / name, error);
        if (error)
            throw fs::filesystem_error("Cannot restore a Kokoro bundle", backup, folder / name, error);
        logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

void KokoroAneModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& names,
                                                       const fs::path& folder) {
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        std::error_code error;
        if (itemExists(folder / *name)) {
            fs::remove_all(folder / *name, error);
            if (error) {
                logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " +
                              describe(error));
                continue;
            }
        }
        if (itemExists(backupOf(folder, *name))) {
            fs::rename(backupOf(folder, *name), folder / *name, error);
            if (error)
                logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " +
                              describe(error));
        }
    }
}

} // namespace corvenna
