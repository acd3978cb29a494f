#include "engine/asr/streaming/unified_model_loader.h"

#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"

namespace corvenna {

void UnifiedModelLoader::loadWithRecovery(
    const std::filesystem::path& base, const std::string& encoderFile,
    std::optional<std::string_view> variant, const DownloadProgressHandler& progressHandler,
    const std::function<void(const std::filesystem::path&)>& loadFolder) {
    const auto folder = base / folderName(Repo::parakeetUnified);
    ModelHub::loadWithRecovery(
        Repo::parakeetUnified, base,
        modelNameSet({encoderFile, ModelNames::ParakeetUnified::decoderFile,
                      ModelNames::ParakeetUnified::jointDecisionFile, ModelNames::ParakeetUnified::vocab}),
        variant, DownloadConfig::defaults(), progressHandler, [&] {
            loadFolder(folder);
            return true;
        });
}

void UnifiedModelLoader::load(const std::filesystem::path& folder, const std::string& encoderFile,
                              UnifiedEncoderPrecision precision,
                              const platform::neural::ModelConfiguration& configuration,
                              const UnifiedConfig& config, const AppLogger& logger, Slots slots) {
    using platform::neural::ComputeUnits;
    platform::neural::ModelConfiguration cpuOnly = configuration;
    cpuOnly.computeUnits = ComputeUnits::cpuOnly;
    platform::neural::ModelConfiguration encoderConfiguration = configuration;
    if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == ComputeUnits::all)
        encoderConfiguration.computeUnits = ComputeUnits::cpuAndNeuralEngine;
    try {
        slots.encoder = platform::neural::Model::load(folder / encoderFile, encoderConfiguration);
    } catch (const std::exception& error) {
        if (precision == UnifiedEncoderPrecision::int8) {
            logger.error("int8 unified encoder failed to load; retry with the fp16 encoder precision. "
                         "Underlying error: " +
                         std::string(error.what()));
        }
        throw;
    }
    slots.decoder = platform::neural::Model::load(folder / ModelNames::ParakeetUnified::decoderFile, cpuOnly);
    slots.jointDecision =
        platform::neural::Model::load(folder / ModelNames::ParakeetUnified::jointDecisionFile, cpuOnly);
    slots.tokenizer = std::make_shared<const Tokenizer>(folder / ModelNames::ParakeetUnified::vocab);
    slots.rnntDecoder = std::make_unique<UnifiedRnntDecoder>(slots.decoder, slots.jointDecision, config);
}

} // namespace corvenna
