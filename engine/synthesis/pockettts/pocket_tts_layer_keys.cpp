#include "engine/synthesis/pockettts/pocket_tts_layer_keys.h"

#include "engine/foundation/decimal_integer.h"
#include "platform/unicode.h"

#include <algorithm>
#include <limits>

namespace corvenna {
namespace {

using platform::neural::Shape;

std::optional<Shape> multiArrayShape(const platform::neural::FeatureDescription& feature) {
    if (feature.type != platform::neural::FeatureType::MultiArray || !feature.multiArrayConstraint)
        return std::nullopt;
    return feature.multiArrayConstraint->shape;
}

} // namespace

std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view text) {
    const auto scalars = platform::unicode::scalars(text);
    std::size_t start = scalars.size();
    while (start > 0 && platform::unicode::isNumber(scalars[start - 1]))
        --start;
    if (start == scalars.size())
        return std::nullopt;
    return parseDecimalInteger(platform::unicode::fromScalars(std::u32string_view(scalars).substr(start)));
}

std::optional<std::int64_t> PocketTtsLayerKeys::cacheLayerIndex(std::string_view name) {
    constexpr std::string_view prefix = "new_cache_";
    if (!name.starts_with(prefix))
        return std::nullopt;
    const auto rest = name.substr(prefix.size());
    const auto underscore = rest.find('_');
    if (underscore == std::string_view::npos)
        return std::nullopt;
    const auto number = parseDecimalInteger(rest.substr(0, underscore));
    if (!number)
        return std::nullopt;
    return (*number - 1) / 2;
}

void PocketTtsLayerKeys::sortByKey(std::vector<std::string>& names,
                                   std::optional<std::int64_t> (*key)(std::string_view)) {
    const auto keyOf = [key](const std::string& name) {
        return key(name).value_or(std::numeric_limits<std::int64_t>::max());
    };
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const auto ka = keyOf(a), kb = keyOf(b);
        return ka != kb ? ka < kb : a < b;
    });
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::neural::ModelDescription& description,
                                                ModelKind kind, int expectedLayers,
                                                std::string_view modelName) {
    std::vector<std::string> caches, positions;
    std::optional<std::string> transformer, eos;
    for (const auto& output : description.outputs) {
        const auto shape = multiArrayShape(output);
        if (!shape)
            continue;
        if (*shape == Shape{2, 1, 512, 16, 64})
            caches.push_back(output.name);
        else if (*shape == Shape{1})
            positions.push_back(output.name);
        else if (*shape == Shape{1, 1, 1024})
            transformer = output.name;
        else if (*shape == Shape{1, 1, 1})
            eos = output.name;
    }
    sortByKey(caches, cacheLayerIndex);
    sortByKey(positions, trailingNumber);
    const std::string model(modelName);
    if (static_cast<int>(caches.size()) != expectedLayers)
        throw DiscoveryError("PocketTTS layer-key discovery on " + model + ": expected " +
                             std::to_string(expectedLayers) + " cache outputs, found " +
                             std::to_string(caches.size()));
    if (static_cast<int>(positions.size()) != expectedLayers)
        throw DiscoveryError("PocketTTS layer-key discovery on " + model + ": " +
                             std::to_string(caches.size()) + " cache outputs but " +
                             std::to_string(positions.size()) + " position outputs");
    PocketTtsLayerKeys keys{std::move(caches), std::nullopt, std::move(positions), std::nullopt,
                            std::nullopt};
    if (kind == ModelKind::flowLM) {
        if (!transformer || !eos)
            throw DiscoveryError("PocketTTS " + model +
                                 " missing flowlm outputs (transformer=" + (transformer ? "true" : "false") +
                                 ", eos=" + (eos ? "true" : "false") + ")");
        keys.transformerOut = std::move(transformer);
        keys.eosLogit = std::move(eos);
    }
    return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(int layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    keys.vCacheKeys.emplace();
    for (int i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

} // namespace corvenna
