#pragma once

#include "platform/neural/backend.h"
#include "platform/neural/feature_provider.h"
#include "platform/neural/model_configuration.h"
#include "platform/neural/model_description.h"
#include "platform/neural/neural_error.h"
#include "platform/neural/state.h"

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace platform::neural {

// A loaded model (one function of it). Predictions are synchronous and may run on several threads at once;
// the model itself holds nothing that a prediction changes.
class Model {
    struct Passkey {};

public:
    // Loads the compiled model folder with the first back end that can run it. Throws ModelLoadError when the
    // folder is missing, is not a folder, or cannot be loaded as it is, and NoRuntimeError when no back end
    // on this system can run what it holds.
    static std::shared_ptr<Model> load(const std::filesystem::path& compiledFolder,
                                       const ModelConfiguration& configuration = {});
    // Compiles a model package into a new folder "<name>.mlmodelc" inside a fresh folder of the per-user
    // temporary folder and returns its path. Throws ModelLoadError for a missing package and NoRuntimeError
    // when no back end understands it.
    static std::filesystem::path compileModel(const std::filesystem::path& package);

    Model(Passkey, std::filesystem::path folder, ModelConfiguration configuration,
          std::unique_ptr<ModelProgram> program);

    const std::filesystem::path& folder() const { return folder_; }
    const ModelConfiguration& configuration() const { return configuration_; }
    const ModelDescription& description() const { return program_->description(); }

    // A fresh state with one zero-filled buffer per state the model declares.
    std::shared_ptr<State> makeState() const;

    // Runs the model. Throws PredictionError when a required input is missing, an input has the wrong
    // feature type or a shape the model does not accept, or an output backing does not fit its output;
    // errors of the model's own code pass through unchanged. A stateful model run without a state runs on
    // a fresh one that is dropped afterwards.
    DictionaryFeatureProvider prediction(const FeatureProvider& input,
                                         const PredictionOptions& options = {}) const;
    DictionaryFeatureProvider prediction(const FeatureProvider& input, State& state,
                                         const PredictionOptions& options = {}) const;
    // A batch: one prediction per input, in order, with the same options; the first failure ends the batch
    // and passes through.
    std::vector<DictionaryFeatureProvider> predictions(std::span<const FeatureProvider* const> inputs,
                                                       const PredictionOptions& options = {}) const;

private:
    DictionaryFeatureProvider predict(const FeatureProvider& input, State* state,
                                      const PredictionOptions& options) const;
    std::string label() const;

    std::filesystem::path folder_;
    ModelConfiguration configuration_;
    std::unique_ptr<ModelProgram> program_;
};

} // namespace platform::neural
