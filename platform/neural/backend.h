#pragma once

#include "platform/neural/feature_provider.h"
#include "platform/neural/model_configuration.h"
#include "platform/neural/model_description.h"
#include "platform/neural/state.h"

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::neural {

// One loaded function of a model, as a back end runs it.
class ModelProgram {
public:
    virtual ~ModelProgram() = default;
    virtual const ModelDescription& description() const = 0;
    // Identifies the model this program belongs to: a state made for one program serves every program that
    // answers the same pointer (the model's other functions).
    virtual const void* stateDomain() const = 0;
    // Computes the outputs. state is given exactly when the description declares states. Called from any
    // thread, possibly from several at once.
    virtual FeatureMap predict(const FeatureProvider& inputs, State* state) const = 0;
    // As predict(), knowing the arrays the caller wants outputs written into. A back end that writes an
    // output straight into its backing returns that very array for it; the model copies any other output into
    // its backing afterwards. The default ignores the backings.
    virtual FeatureMap predictWithOptions(const FeatureProvider& inputs, State* state,
                                          const PredictionOptions& options) const {
        static_cast<void>(options);
        return predict(inputs, state);
    }
};

// A way of running models. The first registered back end that accepts a folder loads it.
class Backend {
public:
    virtual ~Backend() = default;
    virtual std::string_view name() const = 0;
    virtual bool canLoad(const std::filesystem::path& compiledFolder) const = 0;
    virtual std::unique_ptr<ModelProgram> load(const std::filesystem::path& compiledFolder,
                                               const ModelConfiguration& configuration) const = 0;
    virtual bool canCompile(const std::filesystem::path& package) const = 0;
    // Writes the compiled form of the package into destination, an existing empty folder.
    virtual void compile(const std::filesystem::path& package,
                         const std::filesystem::path& destination) const = 0;
};

// Adds a back end after those already registered; ONNX Runtime's is always first (the tests' scripted back
// end joins after it). Thread-safe.
void registerBackend(std::shared_ptr<const Backend> backend);
std::vector<std::shared_ptr<const Backend>> registeredBackends();

} // namespace platform::neural
