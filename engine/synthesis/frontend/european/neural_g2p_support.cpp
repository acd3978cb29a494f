#include "engine/synthesis/frontend/european/neural_g2p_support.h"

#include "engine/foundation/tts_cache_directory.h"
#include "engine/models/ml_model_configuration_utils.h"

#include <algorithm>
#include <cstring>

namespace corvenna::neural_g2p {
namespace {

constexpr std::int64_t kUndeclaredBound = 1024;

} // namespace

bool loadOrWarnInCi(const std::function<void()>& load, const AppLogger& logger, const std::string& warning) {
    try {
        load();
        return true;
    } catch (...) {
        if (!MLModelConfigurationUtils::ciEnvironmentPresent())
            throw;
        logger.warning(warning);
        return false;
    }
}

std::filesystem::path sharedModelFolder() {
    return TtsCacheDirectory::ensure() / "Models" / "kokoro";
}

std::int64_t declaredSequenceBound(const platform::neural::Model& model, std::string_view input) {
    const auto* feature = model.description().input(input);
    if (feature == nullptr || !feature->multiArrayConstraint || feature->multiArrayConstraint->shape.empty())
        return kUndeclaredBound;
    const auto& constraint = *feature->multiArrayConstraint;
    const std::size_t last = constraint.shape.size() - 1;
    if (constraint.dimensionRanges.size() == constraint.shape.size()) {
        const std::int64_t maximum = constraint.dimensionRanges[last].second;
        return maximum >= 0 ? maximum : kUndeclaredBound;
    }
    std::int64_t bound = constraint.shape[last];
    for (const auto& shape : constraint.enumeratedShapes) {
        if (shape.size() == constraint.shape.size())
            bound = std::max(bound, shape[last]);
    }
    return bound > 0 ? bound : kUndeclaredBound;
}

platform::neural::MultiArrayPtr predictedArray(const platform::neural::Model& model,
                                               const platform::neural::FeatureProvider& input,
                                               std::string_view output) {
    try {
        return model.prediction(input).multiArray(output);
    } catch (...) {
        return nullptr;
    }
}

platform::neural::MultiArrayPtr int32Row(std::span<const std::int32_t> values) {
    auto array = platform::neural::MultiArray::make({1, static_cast<std::int64_t>(values.size())},
                                                    platform::neural::ElementType::Int32);
    if (!values.empty())
        std::memcpy(array->data<std::int32_t>(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

} // namespace corvenna::neural_g2p
