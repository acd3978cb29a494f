#include "engine/asr/engines/sense_voice_models.h"

#include "engine/asr/engines/model_set_files.h"
#include "engine/asr/engines/paraformer_models.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_error.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_cache.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"

namespace corvenna {
namespace {

namespace Names = ModelNames::SenseVoice;
using platform::neural::ComputeUnits;

const AppLogger& logger() {
    static const AppLogger shared("SenseVoiceModels");
    return shared;
}

std::string_view encoderName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
        return Names::encoderInt8;
    case SenseVoiceEncoderPrecision::fp32:
        return Names::encoderFp32;
    case SenseVoiceEncoderPrecision::fp16:
        break;
    }
    return Names::encoder;
}

} // namespace

ModelNameSet SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
    return modelNameSet(
        {Names::preprocessorFile, std::string(encoderName(precision)) + ".mlmodelc", Names::vocabularyFile});
}

std::filesystem::path SenseVoiceModels::modelFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::senseVoiceSmall);
}

bool SenseVoiceModels::modelsExist(const std::filesystem::path& folder,
                                   SenseVoiceEncoderPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

SenseVoiceModels SenseVoiceModels::load(const std::filesystem::path& folder,
                                        SenseVoiceEncoderPrecision precision) {
    SenseVoiceModels models;
    models.preprocessor = loadSetModel("SenseVoice", Names::preprocessor, folder, ComputeUnits::cpuOnly);
    models.encoder = loadSetModel(
        "SenseVoice", encoderName(precision), folder,
        precision == SenseVoiceEncoderPrecision::fp32 ? ComputeUnits::all : ComputeUnits::cpuAndNeuralEngine);
    models.vocabulary = ParaformerModels::loadVocabulary(folder);
    logger().info("Loaded SenseVoice (encoder: " + std::string(platform::toString(precision)) +
                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

std::filesystem::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                                 const DownloadProgressHandler& progressHandler,
                                                 std::stop_token stop) {
    return downloadModelSet(Repo::senseVoiceSmall, "SenseVoice", requiredFiles(precision),
                            platform::toString(precision), force, logger(), progressHandler, stop);
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler& progressHandler,
                                                   std::stop_token stop) {
    const auto folder = modelFolder();
    return ModelHub::loadWithRecovery(
        Repo::senseVoiceSmall, MLModelConfigurationUtils::defaultModelsDirectory(), requiredFiles(precision),
        platform::toString(precision), DownloadConfig::defaults(), progressHandler,
        [&] { return load(folder, precision); }, stop);
}

} // namespace corvenna
