#include "engine/asr/multilingual/shared_nemotron_multilingual_models.h"

#include "engine/asr/multilingual/multilingual_model_bundles.h"
#include "engine/asr/multilingual/streaming_nemotron_multilingual_asr_manager.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/compiled_model_loader.h"
#include "engine/foundation/data_file.h"
#include "engine/foundation/decimal_integer.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "platform/ascii.h"
#include "platform/error.h"
#include "platform/file_removal.h"
#include "platform/json.h"
#include "platform/task.h"

#include <array>
#include <exception>
#include <system_error>

namespace corvenna {
namespace {

using Manager = StreamingNemotronMultilingualAsrManager;

const AppLogger& logger() {
    static const AppLogger logger{"NemotronMultilingualStreaming"};
    return logger;
}

bool present(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// "<stem>.mlmodelc" loaded, else "<stem>.mlpackage" compiled into a temporary folder (removed once loaded);
// null when neither is in the folder. The optional models announce themselves.
std::shared_ptr<platform::neural::Model>
loadSharedModel(const std::filesystem::path& folder, std::string_view stem,
                const platform::neural::ModelConfiguration& configuration, bool announce = true) {
    const std::string compiled = std::string(stem) + ".mlmodelc";
    const std::string package = std::string(stem) + ".mlpackage";
    if (present(folder / compiled)) {
        auto model = platform::neural::Model::load(folder / compiled, configuration);
        if (announce)
            logger().info("Loaded shared " + compiled);
        return model;
    }
    if (present(folder / package)) {
        auto model = loadCompiledPackage(folder / package, configuration);
        if (announce)
            logger().info("Compiled + loaded shared " + package);
        return model;
    }
    return nullptr;
}

// Fetches the variant's folder of the repository into base/<variant>, compiled bundles only.
void fetchVariant(const std::filesystem::path& base, const std::string& variant,
                  const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    ModelHub::downloadSubdirectory(
        Repo::nemotronMultilingual, variant, base, DownloadConfig::defaults(), progressHandler,
        [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; }, nullptr, stop);
}

} // namespace

SharedNemotronMultilingualModels
Manager::preloadShared(const std::filesystem::path& folder,
                       std::optional<platform::neural::ModelConfiguration> configuration) {
    const auto base = configuration.value_or(
        MLModelConfigurationUtils::defaultConfiguration(platform::neural::ComputeUnits::cpuAndNeuralEngine));
    logger().info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
    const auto metadata = folder / "metadata.json";
    if (!present(metadata))
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    SharedNemotronMultilingualModels set;
    set.config = NemotronMultilingualStreamingConfig::fromFile(metadata);
    // The streams refuse values their chunk loop cannot use; the set refuses them before any model loads.
    static_cast<void>(set.config.chunkLoopConfig());
    logger().info("Loaded multilingual config: " + std::to_string(set.config.chunkMs) +
                  "ms chunks, vocab=" + std::to_string(set.config.vocabSize) + ", " +
                  std::to_string(set.config.numPrompts) + " prompts");

    set.encoder = loadSharedModel(folder, "encoder", base, false);
    if (!set.encoder) {
        throw ASRError::processingFailed("Neither encoder.mlmodelc nor encoder.mlpackage found in " +
                                         folder.string());
    }
    if (!set.encoder->description().states.empty()) {
        set.encoderIsStateful = true;
        logger().info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
    }
    set.decoder = loadSharedModel(folder, "decoder", base);
    set.joint = loadSharedModel(folder, "joint", base);
    set.decoderJointArgmax = loadSharedModel(folder, "decoder_joint_argmax", base);
    if (!set.decoderJointArgmax)
        set.decoderJointNoEncProj = loadSharedModel(folder, "decoder_joint_noencproj", base);
    if (!set.decoderJointArgmax && !set.decoderJointNoEncProj)
        set.decoderJoint = loadSharedModel(folder, "decoder_joint", base);
    const auto batchedConfiguration =
        MultilingualModelBundles::computeUnitOverride("CORVENNA_JOINT_BATCHED_CU", base, logger());
    set.jointNoEncProjBatched = loadSharedModel(folder, "joint_noencproj_batched", batchedConfiguration);

    const bool fused = set.decoderJoint || set.decoderJointArgmax || set.decoderJointNoEncProj;
    const bool barePair = set.decoder && set.joint;
    if (!fused && !barePair) {
        throw ASRError::processingFailed("No decode path in " + folder.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare "
                                         "decoder.mlmodelc + joint.mlmodelc.");
    }
    if (set.jointNoEncProjBatched && !barePair) {
        throw ASRError::processingFailed("Smart-spec asset joint_noencproj_batched present but bare "
                                         "decoder/joint missing \u2014 K=4 needs "
                                         "both. Either add them or remove the smart-spec asset.");
    }
    if (!set.jointNoEncProjBatched && !set.decoder && !set.joint)
        logger().info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");

    set.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json",
                                                                          set.config.langTagTokenIds);
    set.mlConfiguration = base;
    logger().info("Shared models preload complete \u2014 ready for N consumers");
    return set;
}

std::string Manager::languageDirectory(std::string_view languageCode) {
    const auto code = platform::ascii::lowercased(languageCode);
    static constexpr std::array<std::string_view, 6> latin{"en", "es", "fr", "it", "pt", "de"};
    for (const auto prefix : latin) {
        if (code.starts_with(prefix))
            return "latin";
    }
    return "multilingual";
}

bool Manager::tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                            const std::filesystem::path& metadataPath) {
    try {
        const auto config = NemotronMultilingualStreamingConfig::fromFile(metadataPath);
        const auto json = platform::parseJson(readDataFile(tokenizerPath));
        if (!json.is_object())
            return false;
        bool corrupt = false;
        for (const auto& [key, value] : json.items()) {
            if (!value.is_string())
                return false;
            if (value.get_ref<const std::string&>() != "<blank>")
                continue;
            if (const auto id = parseDecimalInteger(key); id && *id != config.blankIdx)
                corrupt = true;
        }
        return corrupt;
    } catch (const std::exception&) {
        return false;
    }
}

std::filesystem::path Manager::downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                               const std::optional<std::filesystem::path>& to,
                                               const DownloadProgressHandler& progressHandler,
                                               std::stop_token stop) {
    const auto variant = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const auto root = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const auto base = root / folderName(Repo::nemotronMultilingual);
    const auto folder = base / variant;

    if (!present(folder / "metadata.json")) {
        logger().info("Downloading multilingual variant " + variant + " (.mlmodelc only)...");
        fetchVariant(base, variant, progressHandler, stop);
        // A variant the repository does not hold lists no files: that is no download.
        if (!present(folder / "metadata.json"))
            throw DownloadError::modelNotFound(variant + "/metadata.json");
        return folder;
    }
    const auto tokenizer = folder / "tokenizer.json";
    if (!tokenizerHasCorruptBlankEntry(tokenizer, folder / "metadata.json")) {
        logger().info("Using cached multilingual variant at " + folder.string());
        return folder;
    }

    logger().warning("Cached tokenizer.json at " + tokenizer.string() +
                     " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
    auto backup = tokenizer;
    backup += ".corrupt";
    platform::removeAllIgnoringErrors(backup);
    std::filesystem::rename(tokenizer, backup);
    const auto restore = [&] {
        std::error_code ignored;
        std::filesystem::rename(backup, tokenizer, ignored);
    };
    try {
        fetchVariant(base, variant, progressHandler, stop);
    } catch (const platform::CancellationError&) {
        restore();
        throw;
    } catch (const std::exception& error) {
        restore();
        logger().warning(std::string("Could not re-download tokenizer.json (") + error.what() +
                         "); keeping the cached copy");
        return folder;
    }
    platform::removeAllIgnoringErrors(backup);
    logger().info("Repaired tokenizer.json for " + variant);
    return folder;
}

SharedNemotronMultilingualModels
Manager::downloadAndPreloadShared(std::string_view languageCode, std::int64_t chunkMs,
                                  const std::optional<std::filesystem::path>& to,
                                  std::optional<platform::neural::ModelConfiguration> configuration,
                                  const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return preloadShared(downloadVariant(languageCode, chunkMs, to, progressHandler, stop),
                         std::move(configuration));
}

} // namespace corvenna
