#include "engine/asr/engines/canary_models.h"

#include "engine/asr/engines/model_set_files.h"
#include "engine/foundation/app_logger.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_cache.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"

namespace corvenna {
namespace {

namespace Names = ModelNames::Canary;
using platform::neural::ComputeUnits;

const AppLogger& logger() {
    static const AppLogger shared("CanaryModels");
    return shared;
}

std::string_view encoderName(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::fp16:
        return Names::encoder;
    case CanaryPrecision::int8:
        return Names::encoderInt8;
    case CanaryPrecision::int4:
        break;
    }
    return Names::encoderInt4;
}

std::string_view decoderName(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::fp16:
        return Names::decoder;
    case CanaryPrecision::int8:
        return Names::decoderInt8;
    case CanaryPrecision::int4:
        break;
    }
    return Names::decoderInt4;
}

} // namespace

ComputeUnits CanaryModels::encoderDecoderComputeUnits(CanaryPrecision precision) {
    return precision == CanaryPrecision::int8 ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndNeuralEngine;
}

std::filesystem::path CanaryModels::modelFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::canary1bV2);
}

bool CanaryModels::modelsExist(const std::filesystem::path& folder, CanaryPrecision precision) {
    return ModelCache::incompleteFiles(folder, Names::requiredModels(precision)).empty();
}

CanaryModels CanaryModels::load(const std::filesystem::path& folder, CanaryPrecision precision) {
    const auto units = encoderDecoderComputeUnits(precision);
    CanaryModels models;
    models.preprocessor = loadSetModel("Canary", Names::preprocessor, folder, ComputeUnits::cpuOnly);
    models.encoder = loadSetModel("Canary", encoderName(precision), folder, units);
    models.decoder = loadSetModel("Canary", decoderName(precision), folder, units);
    models.projection = loadSetModel("Canary", Names::projection, folder, ComputeUnits::cpuAndNeuralEngine);
    models.tokenizer = std::make_shared<const Tokenizer>(folder / Names::vocabularyFile);
    logger().info("Loaded Canary (encoder/decoder: " + std::string(platform::toString(precision)) + ")");
    return models;
}

std::filesystem::path CanaryModels::download(CanaryPrecision precision, bool force,
                                             const DownloadProgressHandler& progressHandler,
                                             std::stop_token stop) {
    const auto variant = platform::toString(precision);
    return downloadModelSet(Repo::canary1bV2, "Canary", Names::requiredModels(precision), variant, force,
                            logger(), progressHandler, stop, " (" + std::string(variant) + ")");
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision,
                                           const DownloadProgressHandler& progressHandler,
                                           std::stop_token stop) {
    const auto folder = download(precision, false, progressHandler, stop);
    return ModelHub::loadWithRecovery(
        Repo::canary1bV2, MLModelConfigurationUtils::defaultModelsDirectory(),
        Names::requiredModels(precision), platform::toString(precision), DownloadConfig::defaults(),
        progressHandler, [&] { return load(folder, precision); }, stop);
}

} // namespace corvenna
