#include "engine/models/model_hub.h"

#include "engine/foundation/system_info.h"
#include "engine/models/file_downloader.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_cache.h"
#include "engine/models/model_names.h"
#include "engine/models/model_registry.h"
#include "engine/models/progress_reporter.h"
#include "engine/models/repository_path.h"
#include "platform/file_removal.h"
#include "platform/neural/neural_error.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/url.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace corvenna {
namespace {

// ["a", "b"]
std::string listText(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i ? ", \"" : "\"") + names[i] + "\"";
    return text + "]";
}

std::string twoDecimals(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 2);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::to_string(value);
}

bool itemExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> subPathOf(Repo repo) {
    const auto sub = subPath(repo);
    return sub ? std::optional<std::string>(std::string(*sub)) : std::nullopt;
}

std::string wantedRevision(Repo repo) {
    return ModelRegistry::mapRevision(remotePath(repo), revision(repo));
}

// Whether the folder's files belong to the wanted revision, so that the files there can be trusted.
bool cacheMatchesRevision(const std::filesystem::path& folder, std::string_view revision) {
    if (const auto marker = ModelCache::readRevisionMarker(folder))
        return *marker == revision;
    return revision == "main" && !itemExists(folder / ModelCache::revisionMarker);
}

std::vector<std::string> sortedNames(const ModelNameSet& names) {
    return {names.begin(), names.end()};
}

// Where a listed file is kept: relative to the repository's sub-folder when it lies inside it.
std::filesystem::path destinationOf(const std::filesystem::path& folder, const std::string& listedPath,
                                    const std::optional<std::string>& sub) {
    return joinedUnder(folder, sub ? withoutPrefixFolder(listedPath, *sub) : std::string_view(listedPath));
}

void createEmptyFile(const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary);
}

// The URL of one repository file, the token where it may go, and the caller's time-out.
platform::HttpRequest fileRequest(Repo repo, const std::string& listedPath, const std::string& revisionText,
                                  const DownloadConfig& config) {
    const std::string encoded = platform::percentEncode(listedPath, "!$&'()*+,;=:@/");
    const std::string url = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(remotePath(repo)) +
                            "/resolve/" + revisionText + "/" + encoded;
    if (!platform::Url::parse(url))
        throw ModelRegistry::Error(url);
    platform::HttpRequest request;
    request.url = url;
    request.idleTimeout =
        std::chrono::milliseconds(static_cast<std::int64_t>(std::clamp(config.timeout, 0.001, 1e9) * 1000.0));
    HFClient::authorize(request);
    return request;
}

void fetchIntoPlace(Repo repo, const RemoteFile& file, const std::filesystem::path& destination,
                    const std::string& revisionText, const DownloadConfig& config,
                    const ByteProgressCallback& live, const HubSession* configuration, std::stop_token stop) {
    const auto request = fileRequest(repo, file.path, revisionText, config);
    const auto partial = std::filesystem::path(destination.string() + ".partial");
    const auto done = FileDownloader::download(request, file.path, file.size, file.contentID, partial, live,
                                               4, 1.0, config, configuration, stop);
    platform::removeAllIgnoringErrors(destination);
    platform::private_files::moveFile(done, destination);
}

// Entries that correspond to what a legacy folder holds.
HFTreeLister::IncludeRule legacyRule(std::optional<std::string> sub, ModelCache::LegacyContents contents) {
    return [sub = std::move(sub), contents = std::move(contents)](const std::string& path, bool isFolder) {
        const std::string relative(sub ? withoutPrefixFolder(path, *sub) : std::string_view(path));
        const bool inBundle =
            std::any_of(contents.bundles.begin(), contents.bundles.end(), [&](const auto& bundle) {
                return bundle.empty() || bundle == relative || relative.starts_with(bundle + "/");
            });
        if (!isFolder)
            return inBundle || contents.files.contains(relative);
        const auto leads = [&](const std::string& item) { return item.starts_with(relative + "/"); };
        return inBundle || std::any_of(contents.bundles.begin(), contents.bundles.end(), leads) ||
               contents.files.contains(relative) ||
               std::any_of(contents.files.begin(), contents.files.end(), leads);
    };
}

std::vector<RemoteFile> filesForLegacyAdoption(std::vector<RemoteFile> files,
                                               const std::filesystem::path& folder, Repo repo,
                                               const std::string& revisionText,
                                               const std::optional<std::string>& sub,
                                               bool includeRepoRootFiles, const HFTreeLister::Fetch& fetch) {
    const auto contents = ModelCache::legacyCacheContents(folder, revisionText);
    if (!contents)
        return files;
    const auto first = HFTreeLister::listTree(remotePath(repo), revisionText, sub.value_or(""),
                                              legacyRule(sub, *contents), fetch);
    std::set<std::string> covered;
    for (const std::vector<RemoteFile>* list : {&std::as_const(files), &first}) {
        for (const auto& file : *list)
            covered.emplace(sub ? withoutPrefixFolder(file.path, *sub) : std::string_view(file.path));
    }
    std::set<std::string> rootLeftovers;
    for (const auto& file : contents->files) {
        if (file.find('/') == std::string::npos && !covered.contains(file))
            rootLeftovers.insert(file);
    }
    std::vector<RemoteFile> second;
    if (includeRepoRootFiles && sub && !rootLeftovers.empty()) {
        second = HFTreeLister::listTree(
            remotePath(repo), revisionText, "",
            [&](const std::string& path, bool isFolder) { return !isFolder && rootLeftovers.contains(path); },
            fetch);
    }
    std::set<std::string> seen;
    for (const auto& file : files)
        seen.insert(file.path);
    for (const std::vector<RemoteFile>* list : {&first, &std::as_const(second)}) {
        for (const auto& file : *list) {
            if (seen.insert(file.path).second)
                files.push_back(file);
        }
    }
    return files;
}

void keepListed(std::vector<RemoteFile>& files, const std::set<std::string>& listedPaths) {
    std::erase_if(files, [&](const RemoteFile& file) { return !listedPaths.contains(file.path); });
}

bool isNoRuntimeError(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    for (int depth = 0; current && depth < 64; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const platform::neural::NoRuntimeError&) {
            return true;
        } catch (const std::nested_exception& nested) {
            current = nested.nested_ptr();
            continue;
        } catch (...) {
        }
        return false;
    }
    return false;
}

// The first-failure decision shared by both loaders: rethrows when the cache must stay, else purges it.
void keepCacheOrPurge(const std::exception_ptr& error, const std::filesystem::path& folder) {
    const auto& log = ModelHub::logger();
    const std::string description = errorDescription(error);
    if (ModelHub::offlineMode()) {
        log.warning("Offline mode: load failed and re-download blocked. " + description);
        std::rethrow_exception(error);
    }
    if (RetryPolicy::isCancellation(error)) {
        log.info("Load cancelled; preserving model cache. " + description);
        std::rethrow_exception(error);
    }
    if (RetryPolicy::isRetryable(error)) {
        log.warning("Load failed with transient network error; preserving model cache for resume. " +
                    description);
        std::rethrow_exception(error);
    }
    if (isNoRuntimeError(error)) {
        // Not a damaged download: the same files would fail the same way after a purge.
        log.warning(
            "Load failed because no runtime on this computer can run the model; preserving model cache. " +
            description);
        std::rethrow_exception(error);
    }
    log.warning("First load failed: " + description);
    log.info("Deleting cache and re-downloading\u2026");
    ModelCache::purgeCorruptedCache(folder);
}

ModelHub::LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                      const std::filesystem::path& directory,
                                      platform::neural::ComputeUnits computeUnits,
                                      std::optional<std::string_view> variant, const DownloadConfig& config,
                                      const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const auto& log = ModelHub::logger();
    SystemInfo::logOnce(log);
    platform::private_files::createDirectories(directory);
    const auto folder = directory / folderName(repo);
    const std::string revisionText = wantedRevision(repo);
    const ModelNameSet catalogue = ModelNames::getRequiredModelNames(repo, variant);
    ModelNameSet additional;
    for (const auto& name : modelNames) {
        if (!catalogue.contains(name))
            additional.insert(name);
    }
    ModelNameSet full = catalogue;
    full.insert(additional.begin(), additional.end());

    const bool trusted = cacheMatchesRevision(folder, revisionText);
    const auto missing = trusted ? ModelCache::missingModels(folder, full) : sortedNames(full);
    if (!trusted || !missing.empty()) {
        if (ModelHub::offlineMode()) {
            log.error("Offline mode: required models missing at " + folder.string() + ": " +
                      listText(missing));
            throw DownloadError::modelMissing(folderName(repo), missing);
        }
        log.info("Models not found in cache at " + folder.string());
        ModelHub::download(repo, directory, variant, additional, config, progressHandler, nullptr, stop);
    } else {
        log.info("Found " + folderName(repo) + " locally, no download needed");
        if (progressHandler)
            progressHandler({0.5, DownloadPhase::downloading(0, 0)});
    }

    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    ModelHub::LoadedModels models;
    const auto count = static_cast<double>(modelNames.size());
    for (std::size_t i = 0; i < modelNames.size(); ++i) {
        const auto& name = modelNames[i];
        const auto bundle = joinedUnder(folder, name);
        ModelCache::validateCompiledModelLayout(bundle, name);
        if (progressHandler)
            progressHandler({0.5 + static_cast<double>(i) / (2 * count), DownloadPhase::compiling(name)});
        const auto start = std::chrono::steady_clock::now();
        models[name] = platform::neural::Model::load(bundle, configuration);
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        log.info("Compiled model " + name + " in " + twoDecimals(milliseconds) +
                 " ms :: " + SystemInfo::summary());
    }
    if (progressHandler)
        progressHandler({1.0, DownloadPhase::compiling("")});
    return models;
}

} // namespace

const AppLogger& ModelHub::logger() {
    static const AppLogger shared("DownloadUtils");
    return shared;
}

HFTreeLister::IncludeRule ModelHub::repoIncludeRule(std::optional<std::string> subPath,
                                                    std::vector<std::string> patterns) {
    return
        [sub = std::move(subPath), patterns = std::move(patterns)](const std::string& path, bool isFolder) {
            const bool modelLike = path.ends_with(".mlmodelc") || path.ends_with(".mlpackage") ||
                                   path.find(".mlmodelc/") != std::string::npos;
            const bool insidePackage = path.find(".mlpackage/") != std::string::npos;
            const bool underSub = sub && path.starts_with(*sub + "/");
            const auto related = [&] {
                return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
                    return (path + "/").starts_with(pattern) || pattern.starts_with(path + "/");
                });
            };
            const auto beginsWithPattern = [&] {
                return std::any_of(patterns.begin(), patterns.end(),
                                   [&](const std::string& pattern) { return path.starts_with(pattern); });
            };
            if (isFolder) {
                if (!sub)
                    return patterns.empty() || related();
                if (modelLike || insidePackage)
                    return patterns.empty() ? (path == *sub || underSub) : related();
                return path == *sub || underSub || related();
            }
            if (!sub) {
                return patterns.empty() || beginsWithPattern() ||
                       std::find(patterns.begin(), patterns.end(), path + "/") != patterns.end() ||
                       path.ends_with(".json") || path.ends_with(".txt");
            }
            if (modelLike || insidePackage)
                return underSub && (patterns.empty() || beginsWithPattern());
            return underSub && (patterns.empty() || beginsWithPattern() || path.ends_with(".json") ||
                                path.ends_with(".model") || path.ends_with(".bin"));
        };
}

void ModelHub::download(Repo repo, const std::filesystem::path& to, std::optional<std::string_view> variant,
                        const ModelNameSet& additionalModelNames, const DownloadConfig& config,
                        const DownloadProgressHandler& progressHandler, const HubSession* configuration,
                        std::stop_token stop) {
    const std::string folderText = folderName(repo);
    if (offlineMode())
        throw DownloadError::networkDisabled("download(" + folderText + ")");
    logger().info("Downloading " + folderText + " from HuggingFace...");
    const HubSession& session = configuration ? *configuration : HFClient::session();
    const auto fetch = HFTreeLister::fetch(session, stop);

    const auto folder = to / folderText;
    const std::string revisionText = wantedRevision(repo);
    ModelNameSet required = ModelNames::getRequiredModelNames(repo, variant);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    const auto sub = subPathOf(repo);
    std::vector<std::string> patterns;
    for (const auto& name : required)
        patterns.push_back((sub ? *sub + "/" : "") + name + "/");

    if (progressHandler)
        progressHandler({0.0, DownloadPhase::listing()});
    auto files = HFTreeLister::listTree(remotePath(repo), revisionText, sub.value_or(""),
                                        repoIncludeRule(sub, patterns), fetch);
    if (sub) {
        // Plain files an engine needs may lie at the repository root rather than in the sub-folder.
        std::set<std::string> listedNames;
        for (const auto& file : files)
            listedNames.insert(lastComponent(file.path));
        std::set<std::string> missing;
        for (const auto& name : required) {
            if (!name.ends_with(".mlmodelc") && !name.ends_with(".mlpackage") &&
                !listedNames.contains(lastComponent(name))) {
                missing.insert(lastComponent(name));
            }
        }
        if (!missing.empty()) {
            auto rootFiles = HFTreeLister::listTree(
                remotePath(repo), revisionText, "",
                [&](const std::string& path, bool isFolder) {
                    return !isFolder && missing.contains(lastComponent(path));
                },
                fetch);
            files.insert(files.end(), rootFiles.begin(), rootFiles.end());
        }
    }
    std::set<std::string> listedPaths;
    for (const auto& file : files)
        listedPaths.insert(file.path);

    files = filesForLegacyAdoption(std::move(files), folder, repo, revisionText, sub, true, fetch);
    ModelCache::adoptLegacyCache(folder, revisionText, files,
                                 sub ? std::optional<std::string_view>(*sub) : std::nullopt);
    ModelCache::prepareForDownload(folder, revisionText);
    keepListed(files, listedPaths);
    logger().info("Found " + std::to_string(files.size()) + " files to download");

    const auto count = static_cast<std::int64_t>(files.size());
    std::int64_t totalBytes = 0;
    for (const auto& file : files)
        totalBytes += std::max<std::int64_t>(file.size, 0);
    std::int64_t completedBytes = 0;
    const ProgressReporter reporter{progressHandler, 0.5};

    for (std::int64_t i = 0; i < count; ++i) {
        const auto& file = files[static_cast<std::size_t>(i)];
        // Root-level files of a repository with a sub-folder keep their path.
        const auto destination = destinationOf(folder, file.path, sub);
        if (itemExists(destination)) {
            completedBytes += std::max<std::int64_t>(file.size, 0);
            continue;
        }
        ModelCache::createDirectoryRobustly(destination.parent_path(), to);
        if (file.size == 0) {
            createEmptyFile(destination);
            continue;
        }
        const auto live = progressHandler ? reporter.liveBytesCallback(completedBytes, totalBytes, i, count)
                                          : ByteProgressCallback();
        fetchIntoPlace(repo, file, destination, revisionText, config, live, configuration, stop);
        completedBytes += std::max<std::int64_t>(file.size, 0);
        if ((i + 1) % 10 == 0 || i == count - 1)
            logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
        if (progressHandler) {
            progressHandler({0.5 * downloadFraction(completedBytes, i + 1, totalBytes, count),
                             DownloadPhase::downloading(i + 1, count)});
        }
    }

    const auto missing = ModelCache::missingModels(folder, required);
    if (!missing.empty())
        throw DownloadError::modelNotFound(missing.front());
    logger().info("Downloaded all required models for " + folderText);
}

void ModelHub::downloadSubdirectory(Repo repo, std::string_view subdirectory, const std::filesystem::path& to,
                                    const DownloadConfig& config,
                                    const DownloadProgressHandler& progressHandler,
                                    const std::function<bool(const std::string& path)>& shouldSkip,
                                    const HubSession* configuration, std::stop_token stop) {
    const std::string folderText = folderName(repo);
    const std::string sub(subdirectory);
    if (offlineMode())
        throw DownloadError::networkDisabled("download(" + folderText + "/" + sub + ")");
    requireSafeRepositoryPath(sub);
    const HubSession& session = configuration ? *configuration : HFClient::session();
    const auto fetch = HFTreeLister::fetch(session, stop);
    if (progressHandler)
        progressHandler({0.0, DownloadPhase::listing()});
    const std::string revisionText = wantedRevision(repo);

    auto files = HFTreeLister::listTree(
        remotePath(repo), revisionText, sub,
        [&](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); }, fetch);
    std::set<std::string> listedPaths;
    for (const auto& file : files)
        listedPaths.insert(file.path);
    const auto target = joinedUnder(to, sub);
    files = filesForLegacyAdoption(std::move(files), target, repo, revisionText, sub, false, fetch);
    ModelCache::adoptLegacyCache(target, revisionText, files, sub);
    ModelCache::prepareForDownload(target, revisionText);
    keepListed(files, listedPaths);
    const auto count = static_cast<std::int64_t>(files.size());
    logger().info("Found " + std::to_string(count) + " files in " + sub);

    std::int64_t totalBytes = 0;
    for (const auto& file : files)
        totalBytes += std::max<std::int64_t>(file.size, 0);
    if (progressHandler)
        progressHandler({count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count)});
    ConcurrentProgress progress({progressHandler, 1.0}, totalBytes, count);

    // Workers take the next file as each one ends; the first failure stops the others and is thrown.
    std::mutex mutex;
    std::int64_t nextIndex = 0;
    std::exception_ptr failure;
    std::stop_source cancel;
    const std::stop_callback forward(stop, [&] { cancel.request_stop(); });
    const auto work = [&] {
        while (true) {
            std::int64_t index = 0;
            {
                std::lock_guard lock(mutex);
                if (failure || nextIndex >= count)
                    return;
                index = nextIndex++;
            }
            const auto& file = files[static_cast<std::size_t>(index)];
            try {
                const auto destination = joinedUnder(to, file.path);
                const bool present = itemExists(destination);
                if (!present) {
                    platform::private_files::createDirectories(destination.parent_path());
                    if (file.size == 0) {
                        createEmptyFile(destination);
                    } else {
                        const auto live =
                            file.size >= 1 ? progress.liveBytesCallback(index) : ByteProgressCallback();
                        fetchIntoPlace(repo, file, destination, revisionText, config, live, configuration,
                                       cancel.get_token());
                    }
                }
                const auto completed = progress.completeFile(index, file.size);
                if (!present && (completed % 5 == 0 || completed == count)) {
                    logger().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(count) +
                                  " " + sub + " files");
                }
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                cancel.request_stop();
                return;
            }
        }
    };
    const std::int64_t workers =
        std::min<std::int64_t>(count, config.maxConcurrentFiles >= 1 ? config.maxConcurrentFiles : 1);
    {
        std::vector<std::jthread> threads;
        for (std::int64_t i = 0; i < workers; ++i)
            threads.emplace_back(work);
    }
    if (failure)
        std::rethrow_exception(failure);
    logger().info("Downloaded " + sub + " from " + folderText);
}

std::string ModelHub::fetchFile(const std::string& url, const std::string& description,
                                std::int64_t maxAttempts, double minBackoff, std::stop_token stop) {
    if (offlineMode())
        throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    platform::HttpRequest request;
    request.url = url;
    request.idleTimeout = std::chrono::seconds(1800);
    HFClient::authorize(request);
    return FileDownloader::fetchData(request, description, maxAttempts, minBackoff, nullptr, stop);
}

platform::HttpResponse ModelHub::fetchWithAuth(const std::string& url, std::stop_token stop) {
    if (offlineMode())
        throw DownloadError::networkDisabled("fetchWithAuth(" + url + ")");
    platform::HttpRequest request;
    request.url = url;
    request.idleTimeout = std::chrono::seconds(1800);
    request.redirects = session().redirects;
    HFClient::authorize(request);
    return platform::Http::send(request, stop);
}

void ModelHub::loadWithRecoveryOnce(Repo repo, const std::filesystem::path& directory,
                                    const ModelNameSet& requiredFiles,
                                    std::optional<std::string_view> variant, const DownloadConfig& config,
                                    const DownloadProgressHandler& progressHandler,
                                    const std::function<void()>& load, std::stop_token stop) {
    SystemInfo::logOnce(logger());
    const auto folder = directory / folderName(repo);
    const std::string revisionText = wantedRevision(repo);
    const ModelNameSet catalogue = ModelNames::getRequiredModelNames(repo, variant);
    ModelNameSet additional;
    for (const auto& name : requiredFiles) {
        if (!catalogue.contains(name))
            additional.insert(name);
    }

    const auto ensureFiles = [&] {
        const auto missing = cacheMatchesRevision(folder, revisionText)
                                 ? ModelCache::incompleteFiles(folder, requiredFiles)
                                 : sortedNames(requiredFiles);
        if (missing.empty()) {
            logger().info("Found " + folderName(repo) + " locally, no download needed");
            return;
        }
        if (offlineMode()) {
            logger().error("Offline mode: required models missing or incomplete at " + folder.string() +
                           ": " + listText(missing));
            throw DownloadError::modelMissing(folderName(repo), missing);
        }
        logger().info("Models missing or incomplete in cache at " + folder.string() + ": " +
                      listText(missing));
        download(repo, directory, variant, additional, config, progressHandler, nullptr, stop);
    };

    ensureFiles();
    try {
        load();
        return;
    } catch (...) {
        keepCacheOrPurge(std::current_exception(), folder);
    }
    ensureFiles();
    try {
        load();
    } catch (...) {
        const auto error = std::current_exception();
        if (!RetryPolicy::isCancellation(error))
            logLoadFailureSizeDiagnosis(repo, directory, requiredFiles, stop);
        std::rethrow_exception(error);
    }
}

ModelHub::LoadedModels
ModelHub::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                     const std::filesystem::path& directory, platform::neural::ComputeUnits computeUnits,
                     std::optional<std::string_view> variant, const DownloadConfig& config,
                     const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    SystemInfo::logOnce(logger());
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler,
                              stop);
    } catch (...) {
        keepCacheOrPurge(std::current_exception(), directory / folderName(repo));
    }
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler,
                              stop);
    } catch (...) {
        const auto error = std::current_exception();
        if (!RetryPolicy::isCancellation(error)) {
            ModelNameSet required = ModelNames::getRequiredModelNames(repo, variant);
            required.insert(modelNames.begin(), modelNames.end());
            logLoadFailureSizeDiagnosis(repo, directory, required, stop);
        }
        std::rethrow_exception(error);
    }
}

void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                           const ModelNameSet& requiredFiles, std::stop_token stop) {
    if (offlineMode())
        return;
    const auto folder = directory / folderName(repo);
    const std::string revisionText = wantedRevision(repo);
    const auto sub = subPathOf(repo);
    std::vector<std::string> requiredPaths;
    for (const auto& name : requiredFiles)
        requiredPaths.push_back((sub ? *sub + "/" : "") + name);
    const auto filter = [&](const std::string& path, bool isFolder) {
        return std::any_of(requiredPaths.begin(), requiredPaths.end(), [&](const std::string& required) {
            return path == required || path.starts_with(required + "/") ||
                   (isFolder && required.starts_with(path + "/"));
        });
    };
    std::vector<RemoteFile> listed;
    try {
        listed = HFTreeLister::listTree(remotePath(repo), revisionText, sub.value_or(""), filter,
                                        HFTreeLister::fetch(HFClient::session(), stop));
    } catch (...) {
        logger().warning("Load-failure size diagnosis unavailable: " +
                         errorDescription(std::current_exception()));
        return;
    }
    const auto undersized = ModelCache::undersizedFiles(
        listed, folder, sub ? std::optional<std::string_view>(*sub) : std::nullopt);
    if (!undersized.empty()) {
        std::string joined;
        for (const auto& line : undersized)
            joined += (joined.empty() ? "" : ", ") + line;
        logger().error(
            "Load still failing and " + std::to_string(undersized.size()) + " " + folderName(repo) +
            " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
            "clear it (ModelHub.clearCache) and re-download: " +
            joined);
    } else {
        logger().error(
            "Load still failing but all " + std::to_string(listed.size()) + " required " + folderName(repo) +
            " files match their published HuggingFace sizes \u2014 the download is intact and "
            "re-downloading cannot fix this. The model likely cannot run on this hardware/OS; try a "
            "different precision or variant.");
    }
}

void ModelHub::clearCache(Repo repo, const std::filesystem::path& directory) {
    platform::removeAllIgnoringErrors(directory / folderName(repo));
}

void ModelHub::clearAllCaches() {
    platform::removeAllIgnoringErrors(MLModelConfigurationUtils::defaultModelsDirectory());
    const std::string legacy = platform::paths::expandingTilde("~/.cache/corvenna");
    if (!legacy.starts_with("~"))
        platform::removeAllIgnoringErrors(legacy);
    logger().info("All model caches cleared");
}

} // namespace corvenna
