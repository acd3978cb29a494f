#pragma once

#include "platform/neural/model.h"
#include "testing/platform/neural/scripted_backend.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// A stand-in for the g2pW polyphone model on the scripted back end: it takes the model's four int32 inputs
// and gives "logits" computed by `scores` from the token ids and the target position.
struct ScriptedG2pwModel {
    using Scores =
        std::function<std::vector<double>(const std::vector<std::int32_t>& inputIds, std::int32_t target)>;

    platform::neural::ScriptedModelRegistration registration;
    std::shared_ptr<const platform::neural::Model> model;

    // `folder` is where the model folder is written; `logitsType` the element type of the output; without
    // `giveLogits` the output is named "scores" instead.
    static ScriptedG2pwModel
    make(const std::filesystem::path& folder, std::int64_t maxLength, Scores scores,
         platform::neural::ElementType logitsType = platform::neural::ElementType::Float32,
         bool giveLogits = true) {
        namespace neural = platform::neural;
        static std::atomic<int> made{0};
        neural::ModelDescription description;
        for (const char* name : {"input_ids", "attention_mask", "token_type_ids"})
            description.inputs.push_back(
                neural::FeatureDescription::multiArray(name, {1, maxLength}, neural::ElementType::Int32));
        description.inputs.push_back(
            neural::FeatureDescription::multiArray("target_position", {1}, neural::ElementType::Int32));
        description.outputs.push_back(
            neural::FeatureDescription::multiArray(giveLogits ? "logits" : "scores", {1, 1}, logitsType));
        auto predict = [scores, logitsType, giveLogits](const neural::FeatureProvider& inputs,
                                                        neural::State*) {
            const auto ids = inputs.multiArray("input_ids");
            const std::int32_t* data = ids->data<std::int32_t>();
            const std::vector<std::int32_t> inputIds(data, data + ids->count());
            const std::int32_t target = inputs.multiArray("target_position")->data<std::int32_t>()[0];
            const std::vector<double> values = scores(inputIds, target);
            auto logits = neural::MultiArray::make({1, static_cast<std::int64_t>(values.size())}, logitsType);
            for (std::size_t k = 0; k < values.size(); ++k)
                logits->setValue(static_cast<std::int64_t>(k), values[k]);
            return neural::FeatureMap{{giveLogits ? "logits" : "scores", logits}};
        };
        ScriptedG2pwModel out{
            neural::registerScriptedModel("g2pw-" + std::to_string(made++),
                                          neural::ScriptedModel::single(description, predict)),
            nullptr};
        neural::writeScriptedModelFolder(folder, out.registration.name());
        out.model = neural::Model::load(folder);
        return out;
    }
};

} // namespace testing_support
