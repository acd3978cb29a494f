#include "engine/synthesis/kokoro/kokoro_ane_resource_downloader.h"

#include "engine/foundation/asset_downloader.h"
#include "engine/foundation/tts_cache_directory.h"
#include "engine/models/hf_client.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_registry.h"
#include "engine/models/repo.h"
#include "engine/models/retry_policy.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/frontend/cjk/japanese_mecab_dictionary.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_constants.h"
#include "engine/synthesis/kokoro/kokoro_ane_model_cache_migration.h"
#include "engine/synthesis/kokoro/kokoro_ane_voice_pack.h"
#include "platform/enum_names.h"
#include "platform/unicode.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace corvenna {
namespace {

namespace fs = std::filesystem;

AssetDownloader::Session hubSession() {
    AssetDownloader::Session session;
    session.redirects = HFClient::session().redirects;
    return session;
}

std::string remoteURL(std::string_view repository, std::string_view path) {
    return ModelRegistry::resolveModel(repository, path, "main");
}

ModelNameSet requiredFiles(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::mandarin:
        return ModelNames::KokoroAne::requiredModelsZh();
    case KokoroAneVariant::japanese:
        return ModelNames::KokoroAne::requiredModelsJa();
    default:
        return ModelNames::KokoroAne::requiredModels();
    }
}

std::string kilobytes(std::size_t bytes) {
    return std::to_string(bytes / 1024) + " KB";
}

// Letters and numbers of any script and "_", in order.
std::string cleanVoiceName(std::string_view voice) {
    std::string clean;
    for (const char32_t scalar : platform::unicode::scalars(voice)) {
        if (scalar == U'_' || platform::unicode::isLetter(scalar) || platform::unicode::isNumber(scalar))
            platform::unicode::appendScalar(clean, scalar);
    }
    return clean;
}

// One plain GET of a Mandarin asset into `file`, written atomically.
void fetchSingleFile(std::string_view remoteFolder, std::string_view remoteName, const fs::path& file,
                     std::string_view descriptionPrefix, const std::stop_token& stop) {
    const auto url = remoteURL(KokoroAneConstants::g2pRemoteRepo(),
                               std::string(remoteFolder) + "/" + std::string(remoteName));
    const auto body =
        AssetDownloader::fetchData(url, std::string(descriptionPrefix) + std::string(remoteName),
                                   hubSession(), KokoroAneResourceDownloader::logger(), stop);
    AssetDownloader::defaultDataWriter(body, file);
    KokoroAneResourceDownloader::logger().info("Cached " + file.filename().string() + " (" +
                                               kilobytes(body.size()) + ")");
}

bool bundleComplete(const fs::path& bundle) {
    return std::ranges::all_of(KokoroAneResourceDownloader::compiledBundleFiles,
                               [&](std::string_view file) { return fs::exists(bundle / file); });
}

} // namespace

const AppLogger& KokoroAneResourceDownloader::logger() {
    static const AppLogger logger("KokoroAneResourceDownloader");
    return logger;
}

fs::path KokoroAneResourceDownloader::modelsRoot(const std::optional<fs::path>& directory) {
    if (directory)
        return *directory;
    return TtsCacheDirectory::ensure() / modelsSubdirectory;
}

fs::path KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant variant,
                                                          const std::optional<fs::path>& directory) {
    return modelsRoot(directory) / folderName(repo(variant));
}

fs::path KokoroAneResourceDownloader::ensureModels(KokoroAneVariant variant,
                                                   const std::optional<fs::path>& directory,
                                                   const DownloadProgressHandler& progressHandler,
                                                   std::stop_token stop) {
    const auto root = modelsRoot(directory);
    const auto repository = repo(variant);
    const auto repoDirectory = root / folderName(repository);
    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(repository, root, repoDirectory,
                                                                     progressHandler, stop);
    const auto required = requiredFiles(variant);
    const bool present = std::ranges::all_of(
        required, [&](const std::string& name) { return fs::exists(repoDirectory / name); });
    const std::string raw(platform::toString(variant));
    if (present) {
        logger().info("pellaver Kokoro models (" + raw + ") found in cache at " + repoDirectory.string());
        return repoDirectory;
    }
    logger().info("Downloading pellaver Kokoro models (" + raw + ") from HuggingFace...");
    ModelHub::download(repository, root, std::nullopt, {}, DownloadConfig::defaults(), progressHandler,
                       nullptr, std::move(stop));
    return repoDirectory;
}

fs::path KokoroAneResourceDownloader::ensureVoicePack(std::string_view voice, const fs::path& repoDirectory,
                                                      KokoroAneVariant variant, std::stop_token stop) {
    const auto clean = cleanVoiceName(voice);
    if (clean.empty())
        throw KokoroAneError::downloadFailed("Invalid voice name: " + std::string(voice));
    const std::string relative = (useVoicesSubdir(variant) ? "voices/" : "") + clean + ".bin";
    const auto destination = repoDirectory / relative;
    std::error_code error;
    if (fs::exists(fs::symlink_status(destination, error)))
        return destination;
    fs::create_directories(destination.parent_path());

    const std::string raw(platform::toString(variant));
    logger().info("Downloading voice pack '" + clean + "' (" + raw + ") from HuggingFace...");
    const auto repository = repo(variant);
    const auto sub = subPath(repository);
    const auto remote = sub ? std::string(*sub) + "/" + relative : relative;
    const auto notFound = [&] {
        const auto known = knownVoices(variant);
        return KokoroAneError::voiceNotFound(std::string(voice), variant,
                                             std::vector<std::string>(known.begin(), known.end()));
    };
    try {
        const auto body = AssetDownloader::fetchData(remoteURL(remotePath(repository), remote),
                                                     clean + " voice pack", hubSession(), logger(), stop);
        if (body.size() == KokoroAneVoicePack::byteCount) {
            AssetDownloader::defaultDataWriter(body, destination);
            logger().info("Downloaded voice pack '" + clean + "' (" + kilobytes(body.size()) + ")");
            return destination;
        }
    } catch (const std::exception&) {
        // Any failure of the binary fetch but a stop moves on to the JSON table.
        if (RetryPolicy::isCancellation(std::current_exception()))
            throw;
    }
    if (repository != Repo::kokoroAne)
        throw notFound();
    std::string json;
    KokoroAneVoicePack pack = [&] {
        try {
            json = AssetDownloader::fetchData(remoteURL(remotePath(repository), "voices/" + clean + ".json"),
                                              clean + " voice pack (json)", hubSession(), logger(), stop);
            return KokoroAneVoicePack::loadJSON(json);
        } catch (const std::exception&) {
            if (RetryPolicy::isCancellation(std::current_exception()))
                throw;
            throw notFound();
        }
    }();
    AssetDownloader::defaultDataWriter(pack.binaryData(), destination);
    logger().info("Converted voice pack '" + clean + "' from voices/" + clean + ".json (" +
                  kilobytes(json.size()) + " → 510 KB)");
    return destination;
}

fs::path KokoroAneResourceDownloader::ensureLexiconCache(std::string_view name,
                                                         const std::optional<fs::path>& directory,
                                                         std::stop_token stop) {
    const auto shared = modelsRoot(directory) / sharedSubdirectory;
    fs::create_directories(shared);
    const auto destination = shared / name;
    std::error_code error;
    if (fs::exists(fs::symlink_status(destination, error)))
        return destination;
    AssetDownloader::Descriptor descriptor{std::string(name),
                                           remoteURL(KokoroAneConstants::g2pRemoteRepo(), name), destination};
    return AssetDownloader::ensure(descriptor, hubSession(), logger(), std::move(stop));
}

std::optional<fs::path>
KokoroAneResourceDownloader::ensureEnglishLexicon(const std::optional<fs::path>& directory,
                                                  std::stop_token stop) {
    try {
        return ensureLexiconCache("us_lexicon_cache.json", directory, std::move(stop)).parent_path();
    } catch (const std::exception& error) {
        if (RetryPolicy::isCancellation(std::current_exception()))
            throw;
        logger().warning(std::string("English lexicon cache unavailable (") + error.what() +
                         ") — falling back to BART G2P only");
        return std::nullopt;
    }
}

void KokoroAneResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory,
                                                  const DownloadProgressHandler& progressHandler,
                                                  std::stop_token stop) {
    const auto root = modelsRoot(directory);
    const auto shared = root / sharedSubdirectory;
    const auto required = ModelNames::G2P::requiredModels();
    if (std::ranges::all_of(required, [&](const std::string& name) { return fs::exists(shared / name); }))
        return;
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    ModelHub::download(Repo::kokoro, root, "g2p-only", {}, DownloadConfig::defaults(), progressHandler,
                       nullptr, std::move(stop));
}

void KokoroAneResourceDownloader::ensureMultilingualG2PAssets(const std::optional<fs::path>& directory,
                                                              const DownloadProgressHandler& progressHandler,
                                                              std::stop_token stop) {
    const auto shared = modelsRoot(directory) / sharedSubdirectory;
    const auto names = ModelNames::MultilingualG2P::requiredModels(); // ascending: Decoder before Encoder
    for (const auto& name : names) {
        if (bundleComplete(shared / name))
            continue;
        logger().info("Downloading " + name + " from HuggingFace...");
        ModelHub::downloadSubdirectory(Repo::kokoro, name, shared, DownloadConfig::defaults(),
                                       progressHandler, nullptr, nullptr, stop);
    }
}

fs::path KokoroAneResourceDownloader::ensureMandarinG2P(const fs::path& repoDirectory,
                                                        const DownloadProgressHandler&,
                                                        std::stop_token stop) {
    namespace C = KokoroAneConstants;
    const auto folder = repoDirectory / C::g2pSubdir;
    fs::create_directories(folder);
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {C::g2pPinyinPhrasesFile, C::g2pPinyinPhrasesRemoteFile},
        {C::g2pPinyinSingleFile, C::g2pPinyinSingleRemoteFile}};
    const auto remoteFolder = C::g2pRemoteSubdir();
    for (const auto& [local, remote] : pairs) {
        if (fs::exists(folder / local))
            continue;
        logger().info("Downloading Mandarin G2P asset '" + std::string(remote) + "' from " +
                      std::string(C::g2pRemoteRepo()) + "/" + remoteFolder + "/...");
        fetchSingleFile(remoteFolder, remote, folder / local, "Mandarin G2P asset ", stop);
    }
    return folder;
}

std::optional<fs::path> KokoroAneResourceDownloader::ensureMandarinJiebaHmm(const fs::path& repoDirectory,
                                                                            std::stop_token stop) {
    namespace C = KokoroAneConstants;
    const auto folder = repoDirectory / C::g2pSubdir;
    try {
        fs::create_directories(folder);
    } catch (const std::exception& error) {
        logger().warning(std::string("Could not create jieba HMM cache dir: ") + error.what());
        return std::nullopt;
    }
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {C::jiebaHmmStartFile, C::jiebaHmmStartRemoteFile},
        {C::jiebaHmmTransFile, C::jiebaHmmTransRemoteFile},
        {C::jiebaHmmEmitFile, C::jiebaHmmEmitRemoteFile}};
    const auto remoteFolder = C::g2pRemoteSubdir();
    for (const auto& [local, remote] : pairs) {
        if (fs::exists(folder / local))
            continue;
        try {
            logger().info("Downloading jieba HMM asset '" + std::string(remote) + "' from " +
                          std::string(C::g2pRemoteRepo()) + "/" + remoteFolder + "/...");
            fetchSingleFile(remoteFolder, remote, folder / local, "jieba HMM asset ", stop);
        } catch (const std::exception& error) {
            if (RetryPolicy::isCancellation(std::current_exception()))
                throw;
            logger().warning("Jieba HMM asset '" + std::string(remote) + "' unavailable (" + error.what() +
                             "); HMM segmentation disabled.");
            return std::nullopt;
        }
    }
    return folder;
}

std::optional<fs::path> KokoroAneResourceDownloader::ensureMandarinG2pw(const fs::path& repoDirectory,
                                                                        std::stop_token stop) {
    namespace C = KokoroAneConstants;
    const auto folder = repoDirectory / C::g2pwSubdir;
    try {
        fs::create_directories(folder);
    } catch (const std::exception& error) {
        logger().info(std::string("g2pW assets unavailable (could not create cache dir: ") + error.what() +
                      ")");
        return std::nullopt;
    }
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {C::g2pwVocabFile, C::g2pwVocabRemoteFile},
        {C::g2pwPolyphonicCharsFile, C::g2pwPolyphonicCharsRemoteFile}};
    for (const auto& [local, remote] : pairs) {
        if (fs::exists(folder / local))
            continue;
        try {
            fetchSingleFile(C::g2pwRemoteSubdir(), remote, folder / local, "Mandarin g2pW asset ", stop);
        } catch (const std::exception& error) {
            if (RetryPolicy::isCancellation(std::current_exception()))
                throw;
            logger().info("g2pW asset '" + std::string(local) + "' unavailable (" + error.what() +
                          ") — Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    const auto bundle = folder / C::g2pwModelBundle;
    if (!fs::exists(bundle)) {
        logger().info("g2pW CoreML bundle missing at " + bundle.string() +
                      " — Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return folder;
}

fs::path KokoroAneResourceDownloader::ensureJapaneseG2P(const fs::path& repoDirectory, std::stop_token stop) {
    namespace C = KokoroAneConstants;
    const auto folder = repoDirectory / C::g2pSubdir;
    fs::create_directories(folder);
    const auto remoteFolder = C::japaneseG2PRemoteSubdir();
    for (const auto name : C::japaneseG2PFiles) {
        const auto file = folder / name;
        if (fs::exists(file)) {
            try {
                JapaneseMecabDictionary::validateAsset(name, file);
                continue;
            } catch (const std::exception& error) {
                logger().warning("Cached Japanese G2P asset '" + std::string(name) + "' rejected (" +
                                 error.what() + "); re-downloading");
                std::error_code ignored;
                fs::remove_all(file, ignored);
            }
        }
        logger().info("Downloading Japanese G2P asset '" + std::string(name) + "' from " +
                      std::string(C::g2pRemoteRepo()) + "/" + remoteFolder + "/...");
        AssetDownloader::Descriptor descriptor{
            "Japanese G2P asset " + std::string(name),
            remoteURL(C::g2pRemoteRepo(), remoteFolder + "/" + std::string(name)), file, true,
            AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)};
        AssetDownloader::ensure(descriptor, hubSession(), logger(), stop);
    }
    return folder;
}

} // namespace corvenna
