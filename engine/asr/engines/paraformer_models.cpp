#include "engine/asr/engines/paraformer_models.h"

#include "engine/asr/batch/vocabulary_json.h"
#include "engine/asr/engines/model_set_files.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/data_file.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_cache.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "platform/json.h"

namespace corvenna {
namespace {

namespace Names = ModelNames::ParaformerZh;
using platform::neural::ComputeUnits;

const AppLogger& logger() {
    static const AppLogger shared("ParaformerModels");
    return shared;
}

std::string_view encoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? Names::encoderInt8 : Names::encoder;
}

std::string_view decoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? Names::decoderInt8 : Names::decoder;
}

} // namespace

ModelNameSet ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    return modelNameSet({Names::preprocessorFile, std::string(encoderName(precision)) + ".mlmodelc",
                         Names::cifAlphasFile, std::string(decoderName(precision)) + ".mlmodelc",
                         Names::vocabularyFile});
}

std::filesystem::path ParaformerModels::modelFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::paraformerLargeZh);
}

bool ParaformerModels::modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

TokenVocabulary ParaformerModels::loadVocabulary(const std::filesystem::path& folder) {
    const std::string bytes = readDataFile(folder / Names::vocabularyFile);
    std::optional<TokenVocabulary> vocabulary;
    try {
        vocabulary = vocabularyFromJson(platform::parseJson(bytes));
    } catch (const platform::JsonDecodeError&) {
    }
    if (!vocabulary)
        throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*vocabulary);
}

ParaformerModels ParaformerModels::load(const std::filesystem::path& folder, ParaformerPrecision precision) {
    ParaformerModels models;
    models.preprocessor = loadSetModel("Paraformer", Names::preprocessor, folder, ComputeUnits::cpuOnly);
    models.encoder =
        loadSetModel("Paraformer", encoderName(precision), folder, ComputeUnits::cpuAndNeuralEngine);
    models.cifAlphas = loadSetModel("Paraformer", Names::cifAlphas, folder, ComputeUnits::cpuAndNeuralEngine);
    models.decoder =
        loadSetModel("Paraformer", decoderName(precision), folder, ComputeUnits::cpuAndNeuralEngine);
    models.vocabulary = loadVocabulary(folder);
    logger().info("Loaded Paraformer (encoder/decoder: " + std::string(platform::toString(precision)) +
                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

std::filesystem::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                                 const DownloadProgressHandler& progressHandler,
                                                 std::stop_token stop) {
    return downloadModelSet(Repo::paraformerLargeZh, "Paraformer", requiredFiles(precision), std::nullopt,
                            force, logger(), progressHandler, stop);
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const DownloadProgressHandler& progressHandler,
                                                   std::stop_token stop) {
    const auto folder = modelFolder();
    return ModelHub::loadWithRecovery(
        Repo::paraformerLargeZh, MLModelConfigurationUtils::defaultModelsDirectory(),
        requiredFiles(precision), std::nullopt, DownloadConfig::defaults(), progressHandler,
        [&] { return load(folder, precision); }, stop);
}

} // namespace corvenna
