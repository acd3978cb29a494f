#pragma once

#include "engine/foundation/corvenna_error.h"
#include "platform/neural/model_description.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// Which outputs of a conditioner or flow-LM model carry each layer's cache and position (and, for the flow
// LM, the transformer output and the end-of-speech logit), found from the model's description.
struct PocketTtsLayerKeys {
    enum class ModelKind { conditioner, flowLM };

    std::vector<std::string> cacheKeys;
    std::optional<std::vector<std::string>> vCacheKeys; // split key and value caches
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    friend bool operator==(const PocketTtsLayerKeys&, const PocketTtsLayerKeys&) = default;

    class DiscoveryError : public Error {
    public:
        using Error::Error;
    };

    // Throws DiscoveryError: cache count first, then position count, then the flow-LM outputs.
    static PocketTtsLayerKeys discover(const platform::neural::ModelDescription& description, ModelKind kind,
                                       int expectedLayers, std::string_view modelName);
    // The fixed names of the Neural Engine exports: new_k_cache<i>, new_v_cache<i>, new_position<i>.
    static PocketTtsLayerKeys aneKeys(int layers, ModelKind kind);

    // The run of Unicode numeric characters ending the text, read as a decimal integer.
    static std::optional<std::int64_t> trailingNumber(std::string_view text);
    // (n − 1) / 2 of a name "new_cache_<n>_…".
    static std::optional<std::int64_t> cacheLayerIndex(std::string_view name);
    // Sorts by key (no key sorts last), then by text.
    static void sortByKey(std::vector<std::string>& names,
                          std::optional<std::int64_t> (*key)(std::string_view));
};

} // namespace corvenna
