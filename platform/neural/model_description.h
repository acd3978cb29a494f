#pragma once

#include "platform/neural/feature_value.h"
#include "platform/neural/multi_array.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::neural {

// The shapes and element type a model accepts for one multi-array feature (or holds in one state buffer).
struct MultiArrayConstraint {
    Shape shape; // the default shape
    ElementType dataType = ElementType::Float32;
    // Further accepted shapes. With neither these nor ranges, only `shape` is accepted.
    std::vector<Shape> enumeratedShapes;
    // Accepted (minimum, maximum) size of each dimension; a maximum of -1 is unbounded.
    std::vector<std::pair<std::int64_t, std::int64_t>> dimensionRanges;

    bool accepts(const Shape& candidate) const;
};

struct FeatureDescription {
    std::string name;
    FeatureType type = FeatureType::MultiArray;
    bool isOptional = false;
    std::optional<MultiArrayConstraint> multiArrayConstraint;

    static FeatureDescription multiArray(std::string name, Shape shape, ElementType dataType);
    static FeatureDescription state(std::string name, Shape shape, ElementType dataType);
};

// What a model takes, gives and keeps, each list in the model's own order.
struct ModelDescription {
    std::vector<FeatureDescription> inputs;
    std::vector<FeatureDescription> outputs;
    std::vector<FeatureDescription> states;
    // The model author's own key-value metadata; none when the model carries none.
    std::optional<std::map<std::string, std::string, std::less<>>> creatorDefinedMetadata;

    // The description of that name, or null.
    const FeatureDescription* input(std::string_view name) const;
    const FeatureDescription* output(std::string_view name) const;
    const FeatureDescription* state(std::string_view name) const;
};

} // namespace platform::neural
