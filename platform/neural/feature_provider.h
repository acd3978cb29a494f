#pragma once

#include "platform/neural/feature_value.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform::neural {

// A source of named feature values: a model's inputs, or the outputs of a prediction.
class FeatureProvider {
public:
    virtual ~FeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    // The value under the name, or none.
    virtual std::optional<FeatureValue> featureValue(std::string_view name) const = 0;

    // The multi-array under the name, or null when there is none or the value is not a multi-array.
    MultiArrayPtr multiArray(std::string_view name) const;
};

// Features held in a map. Prediction results come back as one.
class DictionaryFeatureProvider : public FeatureProvider {
public:
    DictionaryFeatureProvider() = default;
    explicit DictionaryFeatureProvider(FeatureMap features) : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<FeatureValue> featureValue(std::string_view name) const override;

    const FeatureMap& features() const { return features_; }

private:
    FeatureMap features_;
};

} // namespace platform::neural
