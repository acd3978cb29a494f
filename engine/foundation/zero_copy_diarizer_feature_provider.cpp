#include "engine/foundation/zero_copy_diarizer_feature_provider.h"

#include <algorithm>
#include <string>

namespace corvenna {

std::optional<ZeroCopyDiarizerFeatureProvider>
ZeroCopyDiarizerFeatureProvider::chain(const platform::neural::FeatureProvider& from,
                                       std::string_view outputName, std::string_view inputName,
                                       platform::neural::FeatureMap additionalFeatures) {
    auto value = from.featureValue(outputName);
    if (!value)
        return std::nullopt;
    additionalFeatures.insert_or_assign(std::string(inputName), std::move(*value));
    return ZeroCopyDiarizerFeatureProvider(std::move(additionalFeatures));
}

std::vector<ZeroCopyDiarizerFeatureProvider>
ZeroCopyDiarizerFeatureProvider::batchProvider(const std::vector<platform::neural::MultiArrayPtr>& waveforms,
                                               const std::vector<platform::neural::MultiArrayPtr>& masks) {
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    const std::size_t pairs = std::min(waveforms.size(), masks.size());
    providers.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        providers.emplace_back(platform::neural::FeatureMap{{"waveform", waveforms[i]}, {"mask", masks[i]}});
    }
    return providers;
}

} // namespace corvenna
