#include "engine/asr/vocabulary/ctc_models.h"

#include "engine/asr/batch/asr_models_error.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/data_file.h"
#include "engine/foundation/decimal_integer.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "platform/json.h"

namespace corvenna {
namespace {

namespace neural = platform::neural;

const AppLogger& logger() {
    static const AppLogger instance("CtcModels");
    return instance;
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::string_view computeUnitsName(neural::ComputeUnits units) {
    switch (units) {
    case neural::ComputeUnits::cpuOnly:
        return "cpuOnly";
    case neural::ComputeUnits::cpuAndGPU:
        return "cpuAndGPU";
    case neural::ComputeUnits::all:
        return "all";
    case neural::ComputeUnits::cpuAndNeuralEngine:
        return "cpuAndNeuralEngine";
    }
    return "unknown";
}

// A set whose vocabulary is empty cannot place its blank or spot anything: refuse it at load time.
void requireVocabulary(const CtcVocabulary& vocabulary, const std::filesystem::path& directory) {
    if (vocabulary.empty()) {
        throw AsrModelsError::loadingFailed("The CTC vocabulary " +
                                            (directory / ModelNames::CTC::vocabularyPath).string() +
                                            " holds no token pieces");
    }
}

std::shared_ptr<neural::Model> loadBundle(const std::filesystem::path& directory, std::string_view name,
                                          std::string_view file,
                                          const neural::ModelConfiguration& configuration) {
    const auto url = directory / file;
    if (!pathExists(url))
        throw AsrModelsError::modelNotFound(std::string(name), url);
    try {
        auto model = neural::Model::load(url, configuration);
        logger().info("Loaded " + std::string(name) + " directly from: " + url.string());
        return model;
    } catch (const std::exception&) {
        logger().info("Direct load failed, attempting compilation...");
    }
    return neural::Model::load(neural::Model::compileModel(url), configuration);
}

} // namespace

std::string_view displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

std::filesystem::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
}

bool CtcModels::modelsExist(const std::filesystem::path& directory) {
    for (const auto& name : ModelNames::CTC::requiredModels()) {
        if (!pathExists(directory / name))
            return false;
    }
    return pathExists(directory / ModelNames::CTC::vocabularyPath);
}

neural::ModelConfiguration CtcModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(neural::ComputeUnits::cpuAndNeuralEngine);
}

std::filesystem::path CtcModels::download(const std::optional<std::filesystem::path>& directory,
                                          CtcModelVariant variant, bool force, std::stop_token stop) {
    const auto target = directory.value_or(defaultCacheDirectory(variant));
    logger().info("Preparing CTC models (" + std::string(displayName(variant)) + ") at: " + target.string());
    const auto parent = target.parent_path();
    if (force) {
        if (pathExists(target))
            std::filesystem::remove_all(target);
    } else if (modelsExist(target)) {
        logger().info("CTC models already present at: " + target.string());
        return target;
    }
    for (const auto name : {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath}) {
        ModelHub::loadModels(repo(variant), {std::string(name)}, parent,
                             neural::ComputeUnits::cpuAndNeuralEngine, std::nullopt,
                             DownloadConfig::defaults(), nullptr, stop);
    }
    logger().info("Successfully downloaded CTC models (" + std::string(displayName(variant)) + ")");
    return target;
}

CtcModels CtcModels::load(const std::filesystem::path& directory, CtcModelVariant variant,
                          std::stop_token stop) {
    logger().info("Loading CTC models (" + std::string(displayName(variant)) +
                  ") from: " + directory.string());
    const auto configuration = defaultConfiguration();
    const std::string mel(ModelNames::CTC::melSpectrogramPath);
    const std::string encoder(ModelNames::CTC::audioEncoderPath);
    auto models = ModelHub::loadModels(repo(variant), {mel, encoder}, directory.parent_path(),
                                       configuration.computeUnits, std::nullopt, DownloadConfig::defaults(),
                                       nullptr, stop);
    const auto melModel = models.find(mel);
    const auto encoderModel = models.find(encoder);
    if (melModel == models.end() || encoderModel == models.end())
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    auto vocabulary = loadVocabulary(directory);
    requireVocabulary(vocabulary, directory);
    logger().info("Successfully loaded CTC models (" + std::string(displayName(variant)) +
                  ") and vocabulary");
    return CtcModels{melModel->second, encoderModel->second, configuration, std::move(vocabulary), variant};
}

CtcModels CtcModels::downloadAndLoad(const std::optional<std::filesystem::path>& directory,
                                     CtcModelVariant variant, std::stop_token stop) {
    const auto folder = download(directory, variant, false, stop);
    return load(folder, variant, stop);
}

CtcModels CtcModels::loadDirect(const std::filesystem::path& directory, CtcModelVariant variant,
                                const std::optional<neural::ModelConfiguration>& givenConfiguration) {
    logger().info("Loading CTC models directly from: " + directory.string());
    const auto configuration = givenConfiguration.value_or(defaultConfiguration());
    auto mel = loadBundle(directory, ModelNames::CTC::melSpectrogram, ModelNames::CTC::melSpectrogramPath,
                          configuration);
    auto encoder = loadBundle(directory, ModelNames::CTC::audioEncoder, ModelNames::CTC::audioEncoderPath,
                              configuration);
    logger().info("CTC models loaded with computeUnits: " +
                  std::string(computeUnitsName(configuration.computeUnits)));
    auto vocabulary = loadVocabulary(directory);
    requireVocabulary(vocabulary, directory);
    logger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                  " vocab tokens)");
    return CtcModels{std::move(mel), std::move(encoder), configuration, std::move(vocabulary), variant};
}

CtcVocabulary CtcModels::loadVocabulary(const std::filesystem::path& directory) {
    const auto url = directory / ModelNames::CTC::vocabularyPath;
    if (!pathExists(url))
        throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath), url);
    const platform::Json json = platform::parseJson(readDataFile(url, "the CTC vocabulary "));
    CtcVocabulary vocabulary;
    const bool allTexts =
        json.is_object() &&
        std::all_of(json.begin(), json.end(), [](const platform::Json& value) { return value.is_string(); });
    if (allTexts) {
        for (const auto& [key, value] : json.items()) {
            if (const auto id = parseDecimalInteger(key))
                vocabulary.insert_or_assign(*id, value.get<std::string>());
        }
    }
    logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                  url.string());
    return vocabulary;
}

} // namespace corvenna
