#include "engine/foundation/zero_copy_feature_provider.h"

#include <string>

namespace corvenna {

std::optional<ZeroCopyFeatureProvider>
ZeroCopyFeatureProvider::chain(const platform::neural::FeatureProvider& from, std::string_view outputName,
                               std::string_view inputName) {
    auto value = from.featureValue(outputName);
    if (!value)
        return std::nullopt;
    return ZeroCopyFeatureProvider(platform::neural::FeatureMap{{std::string(inputName), std::move(*value)}});
}

} // namespace corvenna
