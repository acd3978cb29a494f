#include "engine/asr/batch/parakeet_language_models.h"

#include "engine/asr/batch/asr_models_error.h"
#include "engine/asr/batch/vocabulary_json.h"
#include "engine/foundation/app_logger.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;
using platform::neural::ModelConfiguration;

bool itemExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        throw std::system_error(errno, std::generic_category(), "Cannot read " + file.string());
    return bytes.str();
}

} // namespace

std::string ParakeetLanguageModelSpec::chosenEncoder(bool useInt8Encoder) const {
    if (hasEncoderPrecisionVariants && !useInt8Encoder)
        return fp32EncoderFile.value_or(encoderFile);
    return encoderFile;
}

namespace parakeet_language_models {

ModelConfiguration defaultConfiguration() {
    ModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = ComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

std::filesystem::path defaultCacheDirectory(const ParakeetLanguageModelSpec& spec) {
    return MLModelConfigurationUtils::defaultModelsDirectory(spec.repo);
}

bool modelsExist(const ParakeetLanguageModelSpec& spec, const std::filesystem::path& folder) {
    std::vector<std::string> required{spec.preprocessorFile, spec.decoderFile};
    if (spec.hasEncoderPrecisionVariants && spec.fp32EncoderFile) {
        if (!itemExists(folder / spec.encoderFile) && !itemExists(folder / *spec.fp32EncoderFile))
            return false;
    } else {
        required.push_back(spec.encoderFile);
    }
    if (spec.jointFile)
        required.push_back(*spec.jointFile);
    for (const auto& name : required) {
        if (!itemExists(folder / name))
            return false;
    }
    return itemExists(folder / spec.vocabularyFile);
}

TokenVocabulary loadVocabulary(const ParakeetLanguageModelSpec& spec, const std::filesystem::path& folder) {
    const auto file = folder / spec.vocabularyFile;
    if (!itemExists(file))
        throw AsrModelsError::modelNotFound("vocab.json", file);
    const std::string bytes = readBytes(file);
    std::optional<TokenVocabulary> vocabulary;
    try {
        vocabulary = vocabularyFromJson(platform::parseJson(bytes));
    } catch (const platform::JsonDecodeError&) {
    }
    if (!vocabulary)
        throw AsrModelsError::loadingFailed(
            "Failed to parse vocab.json - expected array or dictionary format");
    AppLogger(spec.loggerCategory)
        .info("Loaded " + spec.displayName + " vocabulary with " + std::to_string(vocabulary->size()) +
              " tokens from " + file.string());
    return std::move(*vocabulary);
}

std::filesystem::path download(const ParakeetLanguageModelSpec& spec,
                               const std::optional<std::filesystem::path>& to, bool useInt8Encoder,
                               bool downloadBothEncoders, bool force,
                               const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const AppLogger logger(spec.loggerCategory);
    const auto target = to.value_or(defaultCacheDirectory(spec));
    logger.info("Preparing " + spec.displayName + " models at: " + target.string());
    if (force) {
        if (itemExists(target))
            std::filesystem::remove_all(target);
    } else if (modelsExist(spec, target)) {
        logger.info(spec.displayName + " models already present at: " + target.string());
        return target;
    }
    std::vector<std::string> files{spec.preprocessorFile, spec.decoderFile};
    if (spec.hasEncoderPrecisionVariants) {
        files.push_back(spec.chosenEncoder(useInt8Encoder));
        if (downloadBothEncoders && spec.fp32EncoderFile)
            files.push_back(useInt8Encoder ? *spec.fp32EncoderFile : spec.encoderFile);
    } else {
        files.push_back(spec.encoderFile);
    }
    if (spec.jointFile)
        files.push_back(*spec.jointFile);
    ModelHub::loadModels(spec.repo, files, target.parent_path(), ComputeUnits::cpuAndNeuralEngine,
                         std::nullopt, DownloadConfig::defaults(), progressHandler, std::move(stop));
    logger.info("Successfully downloaded " + spec.displayName + " models");
    return target;
}

LoadedParakeetLanguageModels load(const ParakeetLanguageModelSpec& spec, const std::filesystem::path& from,
                                  bool useInt8Encoder, const std::optional<ModelConfiguration>& configuration,
                                  const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const AppLogger logger(spec.loggerCategory);
    logger.info("Loading " + spec.displayName + " models from: " + from.string());
    const ModelConfiguration config = configuration.value_or(defaultConfiguration());
    const std::string encoder = spec.chosenEncoder(useInt8Encoder);
    std::vector<std::string> files{spec.preprocessorFile, encoder, spec.decoderFile};
    if (spec.jointFile)
        files.push_back(*spec.jointFile);
    auto models =
        ModelHub::loadModels(spec.repo, files, from.parent_path(), config.computeUnits, std::nullopt,
                             DownloadConfig::defaults(), progressHandler, std::move(stop));
    const auto take = [&](const std::string& name) -> std::shared_ptr<platform::neural::Model> {
        const auto found = models.find(name);
        return found == models.end() ? nullptr : found->second;
    };
    LoadedParakeetLanguageModels set;
    set.preprocessor = take(spec.preprocessorFile);
    set.encoder = take(encoder);
    set.decoder = take(spec.decoderFile);
    if (!set.preprocessor || !set.encoder || !set.decoder) {
        throw AsrModelsError::loadingFailed("Failed to load " + spec.displayName +
                                            " models (preprocessor, encoder, or decoder missing)");
    }
    if (spec.jointFile) {
        set.joint = take(*spec.jointFile);
        if (!set.joint)
            throw AsrModelsError::loadingFailed("Failed to load " + spec.displayName + " joint model");
    }
    const std::string label =
        spec.hasEncoderPrecisionVariants ? (useInt8Encoder ? "int8" : "fp32") : "default";
    logger.info("Loaded preprocessor, encoder (" + label + "), decoder" + (set.joint ? ", and joint" : ""));
    set.vocabulary = loadVocabulary(spec, from);
    logger.info("Successfully loaded " + spec.displayName + " models with " +
                std::to_string(set.vocabulary.size()) + " tokens");
    set.configuration = config;
    set.blankId = spec.blankId;
    return set;
}

} // namespace parakeet_language_models
} // namespace corvenna
