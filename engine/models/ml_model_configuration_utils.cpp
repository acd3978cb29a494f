#include "engine/models/ml_model_configuration_utils.h"

#include "platform/paths.h"

#include <cstdlib>

namespace corvenna {

platform::neural::ModelConfiguration
MLModelConfigurationUtils::defaultConfiguration(platform::neural::ComputeUnits computeUnits) {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

bool MLModelConfigurationUtils::ciEnvironmentPresent() {
    return std::getenv("CI") != nullptr;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo> repo) {
    const auto root = platform::paths::dataHome() / "Corvenna" / "Models";
    return repo ? root / folderName(*repo) : root;
}

platform::neural::DictionaryFeatureProvider
compatPrediction(const platform::neural::Model& model, const platform::neural::FeatureProvider& input,
                 const platform::neural::PredictionOptions& options) {
    return model.prediction(input, options);
}

} // namespace corvenna
