#include "engine/diarization/common/ci_model_configuration.h"

#include "engine/models/ml_model_configuration_utils.h"

namespace corvenna {

platform::neural::ModelConfiguration ciAwareModelConfiguration(std::optional<bool> ci) {
    const bool inCi = ci.value_or(MLModelConfigurationUtils::ciEnvironmentPresent());
    return MLModelConfigurationUtils::defaultConfiguration(
        inCi ? platform::neural::ComputeUnits::cpuAndNeuralEngine : platform::neural::ComputeUnits::all);
}

} // namespace corvenna
