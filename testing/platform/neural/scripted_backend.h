#pragma once

#include "platform/neural/backend.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::neural {

// Stand-in models for tests: a model is C++ code from input features (and state) to output features.
//
// A scripted model is registered under a name; a compiled model folder (or a model package) names it in a
// marker file, written with writeScriptedModelFolder(). Loading such a folder runs the registered code, and
// the registration records what every load and prediction received. The scripted back end joins the
// registered back ends the first time a test registers a scripted model or writes a scripted model folder.

// Computes the outputs from the inputs; state is given exactly when the description declares states. May be
// called from several threads at once.
using PredictFunction = std::function<FeatureMap(const FeatureProvider& inputs, State* state)>;

struct ScriptedFunction {
    ModelDescription description;
    PredictFunction predict;
};

struct ScriptedModel {
    std::map<std::string, ScriptedFunction, std::less<>> functions; // by function name
    // The function loaded when the configuration names none; may stay empty when there is only one.
    std::string defaultFunction;
    // Whether calls record copies of their inputs; without, a call records its function and input names only
    // (for long runs with large inputs).
    bool recordsInputValues = true;

    static ScriptedModel single(ModelDescription description, PredictFunction predict); // function "main"
};

struct RecordedCall {
    std::string function;
    std::set<std::string> inputNames;
    FeatureMap inputs; // arrays are copied when the call is made, so later changes do not show here
};

// Keeps a scripted model registered for as long as it lives; models loaded from it keep working afterwards.
class ScriptedModelRegistration {
public:
    struct Entry;

    explicit ScriptedModelRegistration(std::shared_ptr<Entry> entry);
    ScriptedModelRegistration(ScriptedModelRegistration&&) noexcept = default;
    ScriptedModelRegistration& operator=(ScriptedModelRegistration&&) noexcept;
    ~ScriptedModelRegistration();

    const std::string& name() const;
    std::vector<RecordedCall> calls() const;
    std::vector<ModelConfiguration> loads() const;
    void clearRecords();

private:
    void release();

    std::shared_ptr<Entry> entry_;
};

inline constexpr std::string_view scriptedModelMarker = "scripted-model.txt";

// Throws Error when the name is already registered or the model has no function.
ScriptedModelRegistration registerScriptedModel(std::string name, ScriptedModel model);

// Creates the folder (and its parents) and writes the marker naming the scripted model.
void writeScriptedModelFolder(const std::filesystem::path& folder, std::string_view name);

class ScriptedBackend : public Backend {
public:
    std::string_view name() const override { return "scripted"; }
    bool canLoad(const std::filesystem::path& compiledFolder) const override;
    std::unique_ptr<ModelProgram> load(const std::filesystem::path& compiledFolder,
                                       const ModelConfiguration& configuration) const override;
    bool canCompile(const std::filesystem::path& package) const override;
    void compile(const std::filesystem::path& package,
                 const std::filesystem::path& destination) const override;
};

} // namespace platform::neural
