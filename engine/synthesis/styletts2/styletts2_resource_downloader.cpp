#include "engine/synthesis/styletts2/styletts2_resource_downloader.h"

#include "engine/foundation/asset_downloader.h"
#include "engine/foundation/tts_cache_directory.h"
#include "engine/models/hf_client.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_registry.h"
#include "engine/models/repo.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/styletts2/styletts2_error.h"
#include "platform/task.h"

#include <algorithm>
#include <string>

namespace corvenna::StyleTTS2ResourceDownloader {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view lexiconFile = "us_lexicon_cache.json";

bool isPresent(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::vector<std::string> missing(const ModelNameSet& names, const fs::path& folder) {
    std::vector<std::string> absent;
    for (const std::string& name : names)
        if (!isPresent(folder / name))
            absent.push_back(name);
    return absent;
}

// Runs a transfer; its failure (other than a cancellation) becomes downloadFailed with the prefix.
template <class Transfer> void download(const std::string& prefix, Transfer&& transfer) {
    try {
        transfer();
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const StyleTTS2Error&) {
        throw;
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed(prefix + error.what());
    }
}

} // namespace

const AppLogger& logger() {
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!isPresent(root))
        fs::create_directories(root);
    return root;
}

fs::path ensureDefaultModels(const std::optional<fs::path>& directory,
                             const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path base = directory ? *directory : defaultCacheRoot();
    const fs::path repo = base / folderName(Repo::styletts2);
    if (missing(ModelNames::StyleTTS2::requiredModels(), repo).empty()) {
        logger().info("StyleTTS2 default models found in cache at " + repo.string());
        return repo;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace…");
    download("", [&] {
        ModelHub::download(Repo::styletts2, base, std::nullopt, {}, DownloadConfig::defaults(),
                           progressHandler, nullptr, stop);
    });
    return repo;
}

void ensureBucket(int tokens, const fs::path& repoDirectory, std::stop_token stop) {
    const ModelNameSet names = ModelNames::StyleTTS2::bucketModels(tokens);
    if (names.empty())
        throw StyleTTS2Error::noBucketAvailable(tokens);
    const std::vector<std::string> absent = missing(names, repoDirectory);
    if (absent.empty())
        return;
    logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(tokens) + " (" +
                  std::to_string(absent.size()) + " bundles)");
    fs::path root = repoDirectory;
    const std::string folder = folderName(Repo::styletts2);
    for (std::size_t parts = static_cast<std::size_t>(std::ranges::count(folder, '/')) + 1; parts > 0;
         --parts)
        root = root.parent_path();
    const std::string variant = "t" + std::to_string(tokens);
    download("bucket T=" + std::to_string(tokens) + " — ", [&] {
        ModelHub::download(Repo::styletts2, root, variant, {}, DownloadConfig::defaults(), nullptr, nullptr,
                           stop);
    });
}

void ensureG2PAssets(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path base = defaultCacheRoot();
    if (missing(ModelNames::G2P::requiredModels(), base / folderName(Repo::kokoro)).empty())
        return;
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace…");
    download("kokoro G2P assets: ", [&] {
        ModelHub::download(Repo::kokoro, base, "g2p-only", {}, DownloadConfig::defaults(), progressHandler,
                           nullptr, stop);
    });
}

fs::path ensureLexiconCache(std::stop_token stop) {
    const fs::path folder = defaultCacheRoot() / folderName(Repo::kokoro);
    fs::create_directories(folder);
    const fs::path target = folder / lexiconFile;
    if (isPresent(target))
        return folder;
    download(std::string(lexiconFile) + ": ", [&] {
        AssetDownloader::Session session;
        session.redirects = HFClient::session().redirects;
        const AssetDownloader::Descriptor descriptor{
            std::string(lexiconFile),
            ModelRegistry::resolveModel(remotePath(Repo::kokoro), lexiconFile, "main"), target};
        AssetDownloader::ensure(descriptor, session, logger(), stop);
    });
    return folder;
}

} // namespace corvenna::StyleTTS2ResourceDownloader
