#pragma once

#include "platform/neural/feature_provider.h"

#include <optional>
#include <string_view>

namespace corvenna {

// Model inputs from feature values held as they are: arrays already prepared in memory reach the model
// without being copied. Immutable once made.
class ZeroCopyFeatureProvider : public platform::neural::DictionaryFeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(platform::neural::FeatureMap features)
        : DictionaryFeatureProvider(std::move(features)) {}

    // A provider holding only from's value under outputName, renamed inputName; none when from has no such
    // value. Chains one model's output into the next model's input.
    static std::optional<ZeroCopyFeatureProvider> chain(const platform::neural::FeatureProvider& from,
                                                        std::string_view outputName,
                                                        std::string_view inputName);
};

} // namespace corvenna
