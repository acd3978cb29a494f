#pragma once

#include "platform/neural/feature_provider.h"

#include <optional>
#include <string_view>
#include <vector>

namespace corvenna {

// The diarizers' model-input provider: feature values held as they are, without copying their arrays.
// Immutable once made.
class ZeroCopyDiarizerFeatureProvider : public platform::neural::DictionaryFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(platform::neural::FeatureMap features)
        : DictionaryFeatureProvider(std::move(features)) {}

    // The additional features plus from's value under outputName stored as inputName (replacing an additional
    // feature of that name); none when from has no such value.
    static std::optional<ZeroCopyDiarizerFeatureProvider>
    chain(const platform::neural::FeatureProvider& from, std::string_view outputName,
          std::string_view inputName, platform::neural::FeatureMap additionalFeatures);

    // One provider per (waveform, mask) pair, as many as the shorter list has, with the features "waveform"
    // and "mask".
    static std::vector<ZeroCopyDiarizerFeatureProvider>
    batchProvider(const std::vector<platform::neural::MultiArrayPtr>& waveforms,
                  const std::vector<platform::neural::MultiArrayPtr>& masks);
};

} // namespace corvenna
