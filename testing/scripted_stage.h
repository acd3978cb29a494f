#pragma once

// Test support: one model of a recogniser's set replaced by C++ code under the real model's description, to
// drop or change an output, or to record what the stage received. Header-only, for the engines' tests.

#include "platform/neural/model.h"
#include "testing/platform/neural/scripted_backend.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// A model answering with `predict` under the real model's description.
struct ScriptedStage {
    platform::neural::ScriptedModelRegistration registration;
    std::shared_ptr<platform::neural::Model> model;
};

using StagePredict = std::function<platform::neural::FeatureMap(const platform::neural::FeatureProvider&)>;

// Registers the stage under `name` and writes its folder into `folder`. With `predict` null, a model that
// declares and gives no output at all; the outputs named in `undeclared` are left out of its description.
inline ScriptedStage scriptedStage(const std::string& name,
                                   const std::shared_ptr<platform::neural::Model>& real, StagePredict predict,
                                   const std::filesystem::path& folder,
                                   const std::vector<std::string>& undeclared = {}) {
    auto description = real->description();
    std::erase_if(description.outputs, [&](const platform::neural::FeatureDescription& output) {
        return std::find(undeclared.begin(), undeclared.end(), output.name) != undeclared.end();
    });
    if (!predict) {
        description.outputs.clear();
        predict = [](const platform::neural::FeatureProvider&) { return platform::neural::FeatureMap{}; };
    }
    auto registration = platform::neural::registerScriptedModel(
        name, platform::neural::ScriptedModel::single(
                  std::move(description), [predict](const platform::neural::FeatureProvider& inputs,
                                                    platform::neural::State*) { return predict(inputs); }));
    platform::neural::writeScriptedModelFolder(folder / (name + ".mlmodelc"), name);
    return {std::move(registration), platform::neural::Model::load(folder / (name + ".mlmodelc"))};
}

// The real stage's outputs with one array replaced.
inline StagePredict
replacing(const std::shared_ptr<platform::neural::Model>& real, const std::string& output,
          std::function<platform::neural::MultiArrayPtr(const platform::neural::MultiArray&)> change) {
    return [real, output, change](const platform::neural::FeatureProvider& inputs) {
        auto features = real->prediction(inputs).features();
        const auto original = features.at(output).multiArrayValue();
        features.insert_or_assign(output, platform::neural::FeatureValue(change(*original)));
        return features;
    };
}

} // namespace testing_support
