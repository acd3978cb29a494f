#include "platform/neural/feature_provider.h"

namespace platform::neural {

MultiArrayPtr FeatureProvider::multiArray(std::string_view name) const {
    const auto value = featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::set<std::string> DictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : features_)
        names.insert(name);
    return names;
}

std::optional<FeatureValue> DictionaryFeatureProvider::featureValue(std::string_view name) const {
    const auto found = features_.find(name);
    if (found == features_.end())
        return std::nullopt;
    return found->second;
}

} // namespace platform::neural
