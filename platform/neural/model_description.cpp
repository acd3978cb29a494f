#include "platform/neural/model_description.h"

#include <algorithm>

namespace platform::neural {
namespace {

const FeatureDescription* find(const std::vector<FeatureDescription>& list, std::string_view name) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.name == name; });
    return found == list.end() ? nullptr : &*found;
}

} // namespace

bool MultiArrayConstraint::accepts(const Shape& candidate) const {
    if (candidate == shape)
        return true;
    if (std::find(enumeratedShapes.begin(), enumeratedShapes.end(), candidate) != enumeratedShapes.end())
        return true;
    if (dimensionRanges.empty() || dimensionRanges.size() != candidate.size())
        return false;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        const auto [minimum, maximum] = dimensionRanges[i];
        if (candidate[i] < minimum || (maximum >= 0 && candidate[i] > maximum))
            return false;
    }
    return true;
}

FeatureDescription FeatureDescription::multiArray(std::string name, Shape shape, ElementType dataType) {
    return {std::move(name), FeatureType::MultiArray, false,
            MultiArrayConstraint{std::move(shape), dataType, {}, {}}};
}

FeatureDescription FeatureDescription::state(std::string name, Shape shape, ElementType dataType) {
    return {std::move(name), FeatureType::State, false,
            MultiArrayConstraint{std::move(shape), dataType, {}, {}}};
}

const FeatureDescription* ModelDescription::input(std::string_view name) const {
    return find(inputs, name);
}
const FeatureDescription* ModelDescription::output(std::string_view name) const {
    return find(outputs, name);
}
const FeatureDescription* ModelDescription::state(std::string_view name) const {
    return find(states, name);
}

} // namespace platform::neural
