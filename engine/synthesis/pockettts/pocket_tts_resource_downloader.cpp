#include "engine/synthesis/pockettts/pocket_tts_resource_downloader.h"

#include "engine/foundation/asset_downloader.h"
#include "engine/foundation/tts_cache_directory.h"
#include "engine/models/hf_client.h"
#include "engine/models/model_cache.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_registry.h"
#include "engine/models/repo.h"
#include "engine/models/retry_policy.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/pockettts/pocket_tts_constants.h"
#include "engine/synthesis/pockettts/pocket_tts_constants_loader.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "platform/enum_names.h"
#include "platform/error.h"

#include <algorithm>
#include <vector>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;
using PocketTtsResourceDownloader::logger;

constexpr std::string_view bosBeforeVoiceFile = "bos_before_voice.bin";

std::string raw(PocketTtsLanguage language) {
    return std::string(platform::toString(language));
}

std::string precisionName(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}

bool is24Layer(PocketTtsLanguage language) {
    return transformerLayers(language) == 24;
}

std::string lastError() {
    return platform::describe(std::current_exception(), "unknown error");
}

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

AssetDownloader::Session hubSession() {
    AssetDownloader::Session session;
    session.redirects = HFClient::session().redirects;
    return session;
}

// One plain GET of a repository file at "main" into `destination`, written atomically; returns its size.
std::size_t fetchSingleFile(const std::string& relativePath, const std::string& description,
                            const std::optional<std::string>& infoLine, const fs::path& destination,
                            const std::stop_token& stop) {
    const auto url = ModelRegistry::resolveModel(remotePath(Repo::pocketTts), relativePath, "main");
    if (infoLine)
        logger().info(*infoLine);
    const auto body = AssetDownloader::fetchData(url, description, hubSession(), logger(), stop);
    AssetDownloader::defaultDataWriter(body, destination);
    return body.size();
}

void removeUnusedFlowlmVariant(const fs::path& languageRoot, PocketTtsPrecision keeping) {
    const std::string name(keeping == PocketTtsPrecision::fp16
                               ? Names::flowlmStepV2File
                               : Names::flowlmStepFile(PocketTtsPrecision::fp16));
    const auto bundle = languageRoot / name;
    if (!itemExists(bundle))
        return;
    std::error_code error;
    fs::remove_all(bundle, error);
    if (error)
        logger().warning("Failed to remove unused PocketTTS variant " + name + ": " + error.message());
    else
        logger().info("Removed unused PocketTTS variant on disk: " + name);
}

void ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot,
                          const std::stop_token& stop) {
    const auto folder = languageRoot / Names::constantsBinDir;
    const auto destination = folder / bosBeforeVoiceFile;
    if (itemExists(destination))
        return;
    fs::create_directories(folder);
    const auto bytes = fetchSingleFile(
        repoSubdirectory(language) + "/constants_bin/" + std::string(bosBeforeVoiceFile),
        "bos_before_voice.bin (" + raw(language) + ")",
        "Backfilling bos_before_voice.bin for cached " + raw(language) + " pack...", destination, stop);
    logger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes) + " bytes)");
}

void ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& languageRoot,
                             const std::stop_token& stop) {
    const auto folder = languageRoot / Names::constantsBinDir;
    const auto destination = folder / Names::speakerProjWeightFile;
    if (itemExists(destination))
        return;
    try {
        fs::create_directories(folder);
        const auto bytes = fetchSingleFile(
            repoSubdirectory(language) + "/constants_bin/" + std::string(Names::speakerProjWeightFile),
            "speaker_proj_weight.bin (" + raw(language) + ")", std::nullopt, destination, stop);
        logger().info("Backfilled speaker_proj_weight.bin for " + raw(language) + " (" +
                      std::to_string(bytes) + " bytes)");
    } catch (...) {
        logger().debug("No speaker_proj_weight.bin for " + raw(language) + " (" + lastError() +
                       "); voice cloning there is unaffected or unsupported.");
    }
}

void ensureEncoderRecoverPinv(const fs::path& repoDir, const std::stop_token& stop) {
    const auto destination = repoDir / Names::encoderRecoverPinvFile;
    if (itemExists(destination))
        return;
    fs::create_directories(repoDir);
    const auto bytes =
        fetchSingleFile(std::string(Names::encoderRecoverPinvFile), "encoder_recover_pinv.bin",
                        "Fetching encoder_recover_pinv.bin (voice-clone reprojection)...", destination, stop);
    logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(bytes) + " bytes)");
}

void tryEnsureEncoderRecoverPinv(const fs::path& repoDir, const std::stop_token& stop) {
    try {
        ensureEncoderRecoverPinv(repoDir, stop);
    } catch (...) {
        logger().warning(
            "Failed to fetch encoder_recover_pinv.bin: " + lastError() +
            ". Non-English live voice cloning will not re-project correctly until it is available; "
            "other paths are unaffected.");
    }
}

bool packEncoderComplete(const fs::path& repoDir, const std::string& relative) {
    return ModelCache::incompleteFiles(repoDir, ModelNameSet{relative}).empty();
}

} // namespace

const AppLogger& PocketTtsResourceDownloader::logger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

fs::path PocketTtsResourceDownloader::modelsRoot(const std::optional<fs::path>& directory) {
    if (directory)
        return *directory;
    return TtsCacheDirectory::ensure() / PocketTtsConstants::defaultModelsSubdirectory;
}

fs::path PocketTtsResourceDownloader::repositoryDirectory(const std::optional<fs::path>& directory) {
    return modelsRoot(directory) / folderName(Repo::pocketTts);
}

bool PocketTtsResourceDownloader::shouldSkipAsset(std::string_view path, const ModelNameSet& required) {
    std::vector<std::string_view> components;
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (components.empty())
        return false;
    if (components.back() == ".DS_Store" || components.back() == "verify.wav")
        return true;
    if (path.ends_with(".mlpackage") || path.find(".mlpackage/") != std::string_view::npos)
        return true;
    const auto bundle = std::ranges::find_if(
        components, [](std::string_view component) { return component.ends_with(".mlmodelc"); });
    if (bundle != components.end() && !required.contains(*bundle))
        return true;
    return std::ranges::find(components, std::string_view("constants")) != components.end();
}

fs::path PocketTtsResourceDownloader::ensureModels(
    PocketTtsLanguage language, const std::optional<fs::path>& directory, PocketTtsPrecision precision,
    PocketTtsModelPlacement placement, const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const auto repoDir = repositoryDirectory(directory);
    const auto subfolder = repoSubdirectory(language);
    const auto languageRoot = repoDir / subfolder;
    const auto required = Names::requiredModels(precision, placement);
    const bool cached = std::ranges::all_of(
        required, [&](const std::string& name) { return itemExists(languageRoot / name); });
    if (cached) {
        logger().info("PocketTTS " + raw(language) + " (" + precisionName(precision) +
                      ") models found in cache");
        removeUnusedFlowlmVariant(languageRoot, precision);
        try {
            ensureBosBeforeVoice(language, languageRoot, stop);
        } catch (...) {
            logger().warning("Failed to backfill bos_before_voice.bin for " + raw(language) + ": " +
                             lastError() +
                             ". Cloned-voice v1 prefill will fail until this file is available; shipped "
                             "snapshot voices are unaffected.");
        }
        if (is24Layer(language)) {
            ensureSpeakerProjWeight(language, languageRoot, stop);
            tryEnsureEncoderRecoverPinv(repoDir, stop);
        }
        return languageRoot;
    }
    logger().info("Downloading PocketTTS " + raw(language) + " (" + precisionName(precision) +
                  ") language pack from HuggingFace (" + subfolder + ")...");
    ModelHub::downloadSubdirectory(
        Repo::pocketTts, subfolder, repoDir, DownloadConfig::defaults(), progressHandler,
        [&required](const std::string& path) { return shouldSkipAsset(path, required); }, nullptr, stop);
    removeUnusedFlowlmVariant(languageRoot, precision);
    const auto stateBundle = languageRoot / Names::pocketStateFile;
    if (placement == PocketTtsModelPlacement::aneState && !itemExists(stateBundle))
        throw PocketTTSError::modelNotFound(
            std::string(Names::pocketStateFile) +
            " is required for the `.aneState` placement but is not published upstream. Install the Trial 23 "
            "multifunction artifact (pocket_flowlm_mf_state.mlmodelc) at " +
            stateBundle.string() + ".");
    if (is24Layer(language))
        tryEnsureEncoderRecoverPinv(repoDir, stop);
    return languageRoot;
}

fs::path PocketTtsResourceDownloader::ensureMimiEncoder(const std::optional<fs::path>& directory,
                                                        std::stop_token stop) {
    const auto repoDir = repositoryDirectory(directory);
    const auto target = repoDir / Names::mimiEncoderFile;
    if (itemExists(target)) {
        logger().info("Mimi encoder found in cache");
        return target;
    }
    fs::create_directories(repoDir);
    logger().info("Downloading Mimi encoder for voice cloning...");
    ModelHub::downloadSubdirectory(Repo::pocketTts, Names::mimiEncoderFile, repoDir,
                                   DownloadConfig::defaults(), nullptr, nullptr, nullptr, stop);
    if (itemExists(target))
        return target;
    throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
}

std::optional<fs::path> PocketTtsResourceDownloader::ensurePackMimiEncoder(
    PocketTtsLanguage language, const std::optional<fs::path>& directory, std::stop_token stop) {
    try {
        const auto repoDir = repositoryDirectory(directory);
        const auto relative = repoSubdirectory(language) + "/" + std::string(Names::mimiEncoderV3File);
        const auto target = repoDir / relative;
        if (packEncoderComplete(repoDir, relative))
            return target;
        fs::create_directories(repoDir);
        logger().info("Downloading per-language Mimi encoder for " + raw(language) + " voice cloning...");
        const auto download = [&] {
            ModelHub::downloadSubdirectory(Repo::pocketTts, relative, repoDir, DownloadConfig::defaults(),
                                           nullptr, nullptr, nullptr, stop);
        };
        download();
        if (packEncoderComplete(repoDir, relative))
            return target;
        logger().warning("Per-language Mimi encoder bundle for " + raw(language) +
                         " is corrupt after resume; clearing and re-downloading once...");
        std::error_code ignored;
        fs::remove_all(target, ignored);
        download();
        if (packEncoderComplete(repoDir, relative))
            return target;
        logger().warning("Per-language Mimi encoder unavailable or incomplete for " + raw(language) +
                         "; falling back to the shared encoder + reprojection.");
        return std::nullopt;
    } catch (...) {
        if (RetryPolicy::isCancellation(std::current_exception()))
            throw;
        logger().warning("Failed to fetch per-language Mimi encoder for " + raw(language) + ": " +
                         lastError() + ". Falling back to the shared encoder + reprojection.");
        return std::nullopt;
    }
}

PocketTtsVoiceData PocketTtsResourceDownloader::ensureVoice(std::string_view voice,
                                                            PocketTtsLanguage language,
                                                            const fs::path& languageRoot,
                                                            std::stop_token stop) {
    const auto clean = PocketTtsConstantsLoader::sanitizedVoiceName(voice);
    if (clean.empty())
        throw PocketTTSError::processingFailed("Invalid voice name: " + std::string(voice));
    const auto destination = languageRoot / Names::constantsBinDir / (clean + ".safetensors");
    if (!itemExists(destination)) {
        const auto relative = repoSubdirectory(language) + "/constants_bin/" + clean + ".safetensors";
        const auto bytes = fetchSingleFile(relative, clean + " voice prompt (" + raw(language) + ")",
                                           "Downloading voice '" + clean + "' for " + raw(language) +
                                               " from HuggingFace (" + relative + ")...",
                                           destination, stop);
        logger().info("Downloaded voice '" + clean + "' (" + std::to_string(bytes / 1024) + " KB)");
    }
    return PocketTtsConstantsLoader::loadVoice(voice, languageRoot);
}

} // namespace corvenna
