#pragma once

// A model that runs a real one and answers with the named outputs filled with one value per prediction, for
// the tests of what the diarizers make of outputs that are not numbers or of known values. Header-only, for
// the engine's test programs.

#include "platform/neural/model.h"
#include "platform/neural/multi_array.h"
#include "testing/platform/neural/scripted_backend.h"

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class FilledOutputModel {
public:
    // Registers the scripted model `name` and loads it from a folder written under `folder`. `value` gives
    // the fill of each prediction, in order; by default NaN.
    FilledOutputModel(
        const std::string& name, std::shared_ptr<platform::neural::Model> real,
        std::vector<std::string> outputs, const std::filesystem::path& folder,
        std::function<double()> value = [] { return std::numeric_limits<double>::quiet_NaN(); })
        : registration_(platform::neural::registerScriptedModel(
              name, wrap(std::move(real), std::move(outputs), std::move(value)))) {
        platform::neural::writeScriptedModelFolder(folder / (name + ".mlmodelc"), name);
        model_ = platform::neural::Model::load(folder / (name + ".mlmodelc"));
    }
    const std::shared_ptr<platform::neural::Model>& model() const { return model_; }

private:
    static platform::neural::ScriptedModel wrap(std::shared_ptr<platform::neural::Model> real,
                                                std::vector<std::string> outputs,
                                                std::function<double()> value) {
        auto description = real->description();
        auto scripted = platform::neural::ScriptedModel::single(
            std::move(description), [real, outputs, value](const platform::neural::FeatureProvider& inputs,
                                                           platform::neural::State*) {
                auto features = real->prediction(inputs).features();
                const double fill = value();
                for (const auto& name : outputs) {
                    auto values = platform::neural::copyOf(*features.at(name).multiArrayValue());
                    platform::neural::fill(*values, fill);
                    features.insert_or_assign(name, platform::neural::FeatureValue(values));
                }
                return features;
            });
        scripted.recordsInputValues = false;
        return scripted;
    }

    platform::neural::ScriptedModelRegistration registration_;
    std::shared_ptr<platform::neural::Model> model_;
};

} // namespace testing_support
