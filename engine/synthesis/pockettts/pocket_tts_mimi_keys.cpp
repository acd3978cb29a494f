#include "engine/synthesis/pockettts/pocket_tts_mimi_keys.h"

#include "engine/synthesis/pockettts/pocket_tts_layer_keys.h"

#include <array>
#include <deque>
#include <set>

namespace corvenna {
namespace {

constexpr std::array<std::string_view, 24> stateOrder = {
    "upsample_partial", "attn0_cache",      "attn0_offset",    "attn1_cache",     "attn1_offset",
    "conv0_prev",       "conv0_first",      "convtr0_partial", "res0_conv0_prev", "res0_conv0_first",
    "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial", "res1_conv0_prev", "res1_conv0_first",
    "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial", "res2_conv0_prev", "res2_conv0_first",
    "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev", "conv_final_first"};

const platform::neural::Shape* shapeOf(const platform::neural::FeatureDescription& feature) {
    if (feature.type != platform::neural::FeatureType::MultiArray || !feature.multiArrayConstraint)
        return nullptr;
    return &feature.multiArrayConstraint->shape;
}

} // namespace

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::neural::ModelDescription& description) {
    PocketTtsMimiKeys keys;
    for (const auto& output : description.outputs) {
        const auto* shape = shapeOf(output);
        if (shape && *shape == platform::neural::Shape{1, 1, 1920}) {
            keys.audioOutput = output.name;
            break;
        }
    }
    if (keys.audioOutput.empty())
        throw DiscoveryError("PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
    for (const auto& input : description.inputs) {
        if (input.name == "latent")
            continue;
        if (const auto* shape = shapeOf(input))
            keys.stateShapes[input.name] = *shape;
    }
    std::set<std::string> sameName;
    std::map<platform::neural::Shape, std::vector<std::string>> candidates;
    for (const auto& output : description.outputs) {
        if (output.name == keys.audioOutput)
            continue;
        if (keys.stateShapes.contains(output.name))
            sameName.insert(output.name);
        else if (const auto* shape = shapeOf(output))
            candidates[*shape].push_back(output.name);
    }
    std::map<platform::neural::Shape, std::deque<std::string>> queues;
    for (auto& [shape, names] : candidates) {
        PocketTtsLayerKeys::sortByKey(names, PocketTtsLayerKeys::trailingNumber);
        queues[shape] = {names.begin(), names.end()};
    }
    for (const auto name : stateOrder) {
        const auto found = keys.stateShapes.find(std::string(name));
        if (found == keys.stateShapes.end())
            continue;
        if (sameName.contains(found->first)) {
            keys.stateMapping.push_back({found->first, found->first});
            continue;
        }
        auto queue = queues.find(found->second);
        if (queue == queues.end() || queue->second.empty())
            throw DiscoveryError("PocketTTS Mimi decoder: no output of shape " +
                                 platform::neural::describeShape(found->second) + " for state input '" +
                                 found->first + "'");
        keys.stateMapping.push_back({found->first, queue->second.front()});
        queue->second.pop_front();
    }
    return keys;
}

} // namespace corvenna
