#include "engine/asr/batch/asr_models.h"

#include "engine/asr/batch/asr_models_error.h"
#include "engine/asr/batch/vocabulary_json.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "engine/models/model_registry.h"
#include "platform/private_files.h"
#include "platform/unicode.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <vector>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;
using platform::neural::Model;
using platform::neural::ModelConfiguration;

constexpr std::string_view kPreprocessorFile = ModelNames::ASR::preprocessorFile;
constexpr std::string_view kCtcHeadFile = ModelNames::ASR::ctcHeadFile;

struct ModelSpec {
    std::string fileName;
    ComputeUnits computeUnits;
};

bool itemExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::optional<std::string> variantOf(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    if (version != AsrModelVersion::v3)
        return std::nullopt;
    return std::string(platform::toString(precision));
}

std::string describe(const std::exception& error) {
    return error.what();
}

} // namespace

std::string computeUnitsName(ComputeUnits units) {
    const auto name = platform::toString(units);
    if (!name.empty())
        return std::string(name);
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

const AppLogger& AsrModels::logger() {
    static const AppLogger shared("AsrModels");
    return shared;
}

AsrModels::FileNames AsrModels::getModelFileNames(AsrModelVersion version,
                                                  ParakeetEncoderPrecision precision) {
    using namespace ModelNames;
    switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
        return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointFile),
                std::string(ASR::vocabularyFile)};
    case AsrModelVersion::v3:
        return {std::string(encoderFileName(precision)), std::string(ASR::decoderFile),
                std::string(ASR::jointV3File), std::string(ASR::vocabularyFile)};
    case AsrModelVersion::vondrel:
    case AsrModelVersion::tessaly:
    case AsrModelVersion::quorin2:
        return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointV3File),
                std::string(ASR::vocabularyFile)};
    case AsrModelVersion::tdtJa:
        return {std::string(TDTJa::encoderFile), std::string(TDTJa::decoderFile),
                std::string(TDTJa::jointFile), std::string(TDTJa::vocabularyFile)};
    }
    return {};
}

ModelNameSet AsrModels::getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    using namespace ModelNames;
    switch (version) {
    case AsrModelVersion::v2:
        return ASR::requiredModels();
    case AsrModelVersion::v3:
        return ASR::requiredModelsV3(precision);
    case AsrModelVersion::vondrel:
    case AsrModelVersion::tessaly:
    case AsrModelVersion::quorin2:
        return modelNameSet({ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointV3File});
    case AsrModelVersion::tdtCtc110m:
        return ASR::requiredModelsFused();
    case AsrModelVersion::tdtJa:
        return TDTJa::requiredModels();
    }
    return {};
}

std::filesystem::path AsrModels::repoPath(const std::filesystem::path& from, AsrModelVersion version) {
    return from.parent_path() / folderName(repository(version));
}

const ModelNameSet& AsrModels::requiredModelNames() {
    static const ModelNameSet names = ModelNames::ASR::requiredModels();
    return names;
}

std::filesystem::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repository(version));
}

ModelConfiguration AsrModels::defaultConfiguration() {
    ModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = ComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

ModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    ModelConfiguration configuration;
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

platform::neural::PredictionOptions AsrModels::optimizedPredictionOptions() {
    return {};
}

void AsrModels::checkPlatformSupport(AsrModelVersion version) {
    // ONNX Runtime reports a model whose operations it cannot run when the model loads.
    checkPlatformSupport(version, true);
}

void AsrModels::checkPlatformSupport(AsrModelVersion version, bool compressedEncoderOperationsAvailable) {
    if (version != AsrModelVersion::vondrel && version != AsrModelVersion::quorin2)
        return;
    if (compressedEncoderOperationsAvailable)
        return;
    const std::string displayName = version == AsrModelVersion::vondrel ? "Parakeet Vondrel" : "Quorin-2";
    throw AsrModelsError::loadingFailed(
        displayName + " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML "
                      "ops). Use AsrModelVersion.tessaly on iOS 17 / macOS 14.");
}

TokenVocabulary AsrModels::parseVocabulary(const std::filesystem::path& file) {
    if (!itemExists(file)) {
        logger().warning("Vocabulary file not found at " + file.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(file.filename().string(), file);
    }
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw platform::Error("The file cannot be opened for reading");
        std::stringstream bytes;
        bytes << in.rdbuf();
        if (in.bad())
            throw platform::Error("The file cannot be read");
        const auto json = platform::parseJson(bytes.str());
        if (!json.is_array() && !json.is_object())
            throw platform::Error("The top level of the file is neither an array nor an object");
        auto vocabulary = vocabularyFromJson(json);
        if (!vocabulary)
            throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
        logger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " +
                      file.string());
        return std::move(*vocabulary);
    } catch (const AsrModelsError&) {
        throw;
    } catch (const std::exception& error) {
        logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " +
                       describe(error));
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
}

AsrModels AsrModels::load(const std::filesystem::path& from,
                          const std::optional<ModelConfiguration>& configuration, AsrModelVersion version,
                          ParakeetEncoderPrecision encoderPrecision,
                          std::optional<ComputeUnits> encoderComputeUnits,
                          const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    checkPlatformSupport(version);
    logger().info("Loading ASR models from: " + from.string());
    const ModelConfiguration config = configuration.value_or(defaultConfiguration());
    const ComputeUnits units = config.computeUnits;
    const auto parent = from.parent_path();
    const Repo repo = repository(version);
    const auto variant = variantOf(version, encoderPrecision);
    const auto names = getModelFileNames(version, encoderPrecision);
    const auto loadGroup = [&](const std::string& file, ComputeUnits groupUnits) {
        return ModelHub::loadModels(repo, {file}, parent, groupUnits,
                                    variant ? std::optional<std::string_view>(*variant) : std::nullopt,
                                    DownloadConfig::defaults(), progressHandler, stop);
    };

    std::vector<ModelSpec> frontEnd;
    if (hasFusedEncoder(version)) {
        frontEnd.push_back({std::string(kPreprocessorFile), units});
    } else {
        frontEnd.push_back({std::string(kPreprocessorFile), ComputeUnits::cpuOnly});
        frontEnd.push_back({names.encoder, encoderComputeUnits.value_or(units)});
    }
    std::map<std::string, std::shared_ptr<Model>, std::less<>> collected;
    for (const auto& spec : frontEnd) {
        auto loaded = loadGroup(spec.fileName, spec.computeUnits);
        if (const auto found = loaded.find(spec.fileName); found != loaded.end()) {
            collected[spec.fileName] = found->second;
            logger().info("Loaded " + spec.fileName +
                          " with compute units: " + computeUnitsName(spec.computeUnits));
        }
    }
    AsrModels models;
    models.version = version;
    models.configuration = config;
    if (const auto found = collected.find(kPreprocessorFile); found != collected.end())
        models.preprocessor = found->second;
    else
        throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    if (!hasFusedEncoder(version)) {
        const auto found = collected.find(names.encoder);
        if (found == collected.end())
            throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
        models.encoder = found->second;
    }

    auto decoders = loadGroup(names.decoder, units);
    if (const auto found = decoders.find(names.decoder); found != decoders.end())
        models.decoder = found->second;
    else
        throw AsrModelsError::loadingFailed("Failed to load decoder model");

    auto joints = loadGroup(names.joint, units);
    if (const auto found = joints.find(names.joint); found != joints.end()) {
        models.joint = found->second;
        logger().info("Loaded " + names.joint);
    } else {
        std::string message = "Failed to load joint model " + names.joint;
        if (isV3Family(version))
            message += " (required for v3; delete the models directory to force a fresh download)";
        throw AsrModelsError::loadingFailed(message);
    }

    if (version == AsrModelVersion::tdtCtc110m) {
        const auto local = repoPath(from, version) / kCtcHeadFile;
        if (itemExists(local)) {
            try {
                ModelConfiguration headConfiguration;
                headConfiguration.computeUnits = units;
                models.ctcHead = Model::load(local, headConfiguration);
                logger().info("[Beta] Loaded CTC head model from local directory");
            } catch (const std::exception&) {
                logger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!models.ctcHead) {
            try {
                auto heads =
                    ModelHub::loadModels(Repo::parakeetCtc110m, {std::string(kCtcHeadFile)}, parent, units,
                                         std::nullopt, DownloadConfig::defaults(), progressHandler, stop);
                if (const auto found = heads.find(kCtcHeadFile); found != heads.end()) {
                    models.ctcHead = found->second;
                    logger().info("[Beta] Loaded CTC head model from HF repo");
                }
            } catch (const std::exception& error) {
                logger().warning("CTC head model not available: " + describe(error));
            }
        }
    }

    models.vocabulary = parseVocabulary(repoPath(from, version) / names.vocabulary);
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

std::filesystem::path AsrModels::download(const std::optional<std::filesystem::path>& to, bool force,
                                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                          const DownloadProgressHandler& progressHandler,
                                          std::stop_token stop) {
    checkPlatformSupport(version);
    const auto target = to.value_or(defaultCacheDirectory(version));
    logger().info("Downloading ASR models to: " + target.string());
    const auto parent = target.parent_path();
    const Repo repo = repository(version);
    const auto variant = variantOf(version, encoderPrecision);
    if (force) {
        if (itemExists(target))
            std::filesystem::remove_all(target);
    } else if (modelsExist(target, version, encoderPrecision)) {
        logger().info("ASR models already present at: " + target.string());
        return target;
    }
    const ComputeUnits units = defaultConfiguration().computeUnits;
    const auto names = getModelFileNames(version, encoderPrecision);
    std::vector<ModelSpec> specs;
    if (hasFusedEncoder(version)) {
        specs = {{std::string(kPreprocessorFile), units}, {names.decoder, units}, {names.joint, units}};
    } else {
        specs = {{std::string(kPreprocessorFile), ComputeUnits::cpuOnly},
                 {names.encoder, units},
                 {names.decoder, units},
                 {names.joint, units}};
    }
    for (const auto& spec : specs) {
        ModelHub::loadModels(repo, {spec.fileName}, parent, spec.computeUnits,
                             variant ? std::optional<std::string_view>(*variant) : std::nullopt,
                             DownloadConfig::defaults(), progressHandler, stop);
    }
    ensureVocabularyDownloaded(version, encoderPrecision, target, stop);
    logger().info("Successfully downloaded ASR models");
    return target;
}

void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const std::filesystem::path& targetDir, std::stop_token stop) {
    const auto file = getModelFileNames(version, encoderPrecision).vocabulary;
    const auto path = repoPath(targetDir, version) / file;
    if (itemExists(path))
        return;
    logger().info("Vocabulary " + file + " missing after model download; fetching directly");
    const auto url = ModelRegistry::resolveModel(remotePath(repository(version)), file, "main");
    const auto bytes = ModelHub::fetchFile(url, file, 4, 1.0, std::move(stop));
    platform::private_files::createDirectories(path.parent_path());
    platform::private_files::writeAtomically(path, bytes);
    logger().info("Downloaded vocabulary " + file + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

AsrModels AsrModels::downloadAndLoad(const std::optional<std::filesystem::path>& to,
                                     const std::optional<ModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<ComputeUnits> encoderComputeUnits,
                                     const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const auto folder = download(to, false, version, encoderPrecision, progressHandler, stop);
    return load(folder, configuration, version, encoderPrecision, encoderComputeUnits, progressHandler, stop);
}

AsrModels AsrModels::loadFromCache(const std::optional<ModelConfiguration>& configuration,
                                   AsrModelVersion version, std::optional<ComputeUnits> encoderComputeUnits,
                                   const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler, std::move(stop));
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<std::filesystem::path>& from,
                                          const std::optional<ModelConfiguration>& configuration,
                                          std::optional<ComputeUnits> encoderComputeUnits,
                                          const DownloadProgressHandler& progressHandler,
                                          std::stop_token stop) {
    const auto folder = from.value_or(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3));
    return load(folder, configuration, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler, std::move(stop));
}

AsrModels AsrModels::loadLocal(const std::filesystem::path& from, AsrModelVersion version,
                               const std::optional<ModelConfiguration>& configuration,
                               ParakeetEncoderPrecision encoderPrecision,
                               std::optional<ComputeUnits> encoderComputeUnits) {
    checkPlatformSupport(version);
    const ModelConfiguration config = configuration.value_or(defaultConfiguration());
    const auto names = getModelFileNames(version, encoderPrecision);
    AsrModels models;
    models.version = version;
    models.configuration = config;
    models.vocabulary = parseVocabulary(from / names.vocabulary);
    for (std::int64_t id = 0; id < blankId(version); ++id) {
        if (!models.vocabulary.contains(id))
            throw AsrModelsError::loadingFailed(
                "Local vocabulary must contain every token before the blank ID");
    }
    const auto component = [&](const std::string& name, ComputeUnits units) {
        const auto path = from / name;
        if (!itemExists(path))
            throw AsrModelsError::modelNotFound(name, path);
        // The caller's configuration (its thread count too) with the component's compute units.
        ModelConfiguration componentConfiguration = config;
        componentConfiguration.computeUnits = units;
        componentConfiguration.functionName.reset();
        return Model::load(path, componentConfiguration);
    };
    if (!hasFusedEncoder(version))
        models.encoder = component(names.encoder, encoderComputeUnits.value_or(config.computeUnits));
    if (itemExists(from / kCtcHeadFile))
        models.ctcHead = component(std::string(kCtcHeadFile), config.computeUnits);
    models.preprocessor = component(std::string(kPreprocessorFile),
                                    hasFusedEncoder(version) ? config.computeUnits : ComputeUnits::cpuOnly);
    models.decoder = component(names.decoder, config.computeUnits);
    models.joint = component(names.joint, config.computeUnits);
    return models;
}

bool AsrModels::modelsExist(const std::filesystem::path& at, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) {
    const auto folder = repoPath(at, version);
    for (const auto& name : getRequiredModels(version, encoderPrecision)) {
        if (!itemExists(folder / name))
            return false;
    }
    return itemExists(folder / getModelFileNames(version, encoderPrecision).vocabulary);
}

bool AsrModels::modelsExist(const std::filesystem::path& at) {
    const std::string path = platform::unicode::lowercased(at.string());
    AsrModelVersion guessed = AsrModelVersion::v3;
    for (const auto version :
         {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3, AsrModelVersion::vondrel,
          AsrModelVersion::tessaly, AsrModelVersion::quorin2, AsrModelVersion::tdtJa}) {
        std::string key;
        if (version == AsrModelVersion::tdtJa) {
            key = "parakeet-ja";
        } else {
            key = std::string(name(repository(version)));
            if (const auto suffix = key.find("-coreml"); suffix != std::string::npos)
                key.erase(suffix, 7);
            key = platform::unicode::lowercased(key);
        }
        if (path.find(key) != std::string::npos) {
            guessed = version;
            break;
        }
    }
    return modelsExist(at, guessed, ParakeetEncoderPrecision::int8);
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const auto folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, encoderPrecision)) {
        logger().info("Model validation failed: model files not found");
        return false;
    }
    ModelConfiguration cpuOnly;
    cpuOnly.computeUnits = ComputeUnits::cpuOnly;
    const auto names = getModelFileNames(version, encoderPrecision);
    std::vector<std::pair<std::string, std::string>> checked{
        {"Preprocessor", std::string(kPreprocessorFile)}};
    if (!hasFusedEncoder(version))
        checked.emplace_back("Encoder", names.encoder);
    checked.emplace_back("Decoder", names.decoder);
    checked.emplace_back("Joint", names.joint);
    const auto repositoryFolder = repoPath(folder, version);
    for (const auto& [label, file] : checked) {
        try {
            Model::load(repositoryFolder / file, cpuOnly);
        } catch (const std::exception& error) {
            logger().error("Model validation failed: " + label + " - " + describe(error));
            return false;
        }
    }
    return true;
}

} // namespace corvenna
