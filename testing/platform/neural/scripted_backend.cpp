#include "testing/platform/neural/scripted_backend.h"

#include "platform/private_files.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

namespace platform::neural {

struct ScriptedModelRegistration::Entry {
    std::string name;
    ScriptedModel model;
    mutable std::mutex mutex;
    std::vector<RecordedCall> calls;
    std::vector<ModelConfiguration> loads;
};

namespace {

std::mutex registryMutex;
std::map<std::string, std::shared_ptr<ScriptedModelRegistration::Entry>, std::less<>>& registry() {
    static std::map<std::string, std::shared_ptr<ScriptedModelRegistration::Entry>, std::less<>> entries;
    return entries;
}

constexpr std::size_t maxMarkerBytes = 4096;

// Registers the scripted back end once per process.
void joinRegisteredBackends() {
    static const bool joined = [] {
        registerBackend(std::make_shared<ScriptedBackend>());
        return true;
    }();
    (void)joined;
}

std::string readMarker(const std::filesystem::path& folder) {
    std::ifstream in(folder / scriptedModelMarker, std::ios::binary);
    std::string text(maxMarkerBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool hasMarker(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / scriptedModelMarker, error);
}

class ScriptedProgram : public ModelProgram {
public:
    ScriptedProgram(std::shared_ptr<ScriptedModelRegistration::Entry> entry, std::string function,
                    const ScriptedFunction& definition)
        : entry_(std::move(entry)), function_(std::move(function)), definition_(definition) {}

    const ModelDescription& description() const override { return definition_.description; }
    const void* stateDomain() const override { return entry_.get(); }

    FeatureMap predict(const FeatureProvider& inputs, State* state) const override {
        RecordedCall call{function_, inputs.featureNames(), {}};
        if (entry_->model.recordsInputValues) {
            for (const auto& name : call.inputNames) {
                auto value = inputs.featureValue(name);
                if (!value)
                    continue;
                if (const auto& array = value->multiArrayValue())
                    value = FeatureValue(copyOf(*array));
                call.inputs.emplace(name, std::move(*value));
            }
        }
        {
            std::lock_guard lock(entry_->mutex);
            entry_->calls.push_back(std::move(call));
        }
        return definition_.predict(inputs, state);
    }

private:
    std::shared_ptr<ScriptedModelRegistration::Entry> entry_;
    std::string function_;
    const ScriptedFunction& definition_; // lives in entry_, which never changes after registration
};

} // namespace

ScriptedModel ScriptedModel::single(ModelDescription description, PredictFunction predict) {
    ScriptedModel model;
    model.functions.emplace("main", ScriptedFunction{std::move(description), std::move(predict)});
    return model;
}

ScriptedModelRegistration::ScriptedModelRegistration(std::shared_ptr<Entry> entry)
    : entry_(std::move(entry)) {}

ScriptedModelRegistration& ScriptedModelRegistration::operator=(ScriptedModelRegistration&& other) noexcept {
    if (this != &other) {
        release();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

ScriptedModelRegistration::~ScriptedModelRegistration() {
    release();
}

void ScriptedModelRegistration::release() {
    if (!entry_)
        return;
    std::lock_guard lock(registryMutex);
    const auto found = registry().find(entry_->name);
    if (found != registry().end() && found->second == entry_)
        registry().erase(found);
    entry_.reset();
}

const std::string& ScriptedModelRegistration::name() const {
    return entry_->name;
}

std::vector<RecordedCall> ScriptedModelRegistration::calls() const {
    std::lock_guard lock(entry_->mutex);
    return entry_->calls;
}

std::vector<ModelConfiguration> ScriptedModelRegistration::loads() const {
    std::lock_guard lock(entry_->mutex);
    return entry_->loads;
}

void ScriptedModelRegistration::clearRecords() {
    std::lock_guard lock(entry_->mutex);
    entry_->calls.clear();
    entry_->loads.clear();
}

ScriptedModelRegistration registerScriptedModel(std::string name, ScriptedModel model) {
    joinRegisteredBackends();
    if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos) {
        throw Error("A scripted model needs a name without white space, got \"" + name + "\"");
    }
    if (model.functions.empty())
        throw Error("Scripted model \"" + name + "\" has no function");
    for (const auto& [function, definition] : model.functions) {
        if (!definition.predict)
            throw Error("Function \"" + function + "\" of scripted model \"" + name + "\" has no code");
    }
    auto entry = std::make_shared<ScriptedModelRegistration::Entry>();
    entry->name = name;
    entry->model = std::move(model);
    std::lock_guard lock(registryMutex);
    if (!registry().emplace(name, entry).second)
        throw Error("A scripted model named \"" + name + "\" is already registered");
    return ScriptedModelRegistration(std::move(entry));
}

void writeScriptedModelFolder(const std::filesystem::path& folder, std::string_view name) {
    joinRegisteredBackends();
    std::filesystem::create_directories(folder);
    private_files::writeAtomically(folder / scriptedModelMarker, std::string(name) + "\n");
}

bool ScriptedBackend::canLoad(const std::filesystem::path& compiledFolder) const {
    return hasMarker(compiledFolder);
}

std::unique_ptr<ModelProgram> ScriptedBackend::load(const std::filesystem::path& compiledFolder,
                                                    const ModelConfiguration& configuration) const {
    const std::string name = readMarker(compiledFolder);
    std::shared_ptr<ScriptedModelRegistration::Entry> entry;
    {
        std::lock_guard lock(registryMutex);
        const auto found = registry().find(name);
        if (found != registry().end())
            entry = found->second;
    }
    if (!entry) {
        throw ModelLoadError("The model in \"" + compiledFolder.string() + "\" names the scripted model \"" +
                             name + "\", which is not registered");
    }
    const auto& functions = entry->model.functions;
    std::string function;
    if (configuration.functionName) {
        function = *configuration.functionName;
    } else if (!entry->model.defaultFunction.empty()) {
        function = entry->model.defaultFunction;
    } else if (functions.size() == 1) {
        function = functions.begin()->first;
    } else {
        throw ModelLoadError("The model in \"" + compiledFolder.string() +
                             "\" has several functions; the configuration must name one");
    }
    const auto found = functions.find(function);
    if (found == functions.end()) {
        throw ModelLoadError("The model in \"" + compiledFolder.string() + "\" has no function named \"" +
                             function + "\"");
    }
    {
        std::lock_guard lock(entry->mutex);
        entry->loads.push_back(configuration);
    }
    return std::make_unique<ScriptedProgram>(entry, function, found->second);
}

bool ScriptedBackend::canCompile(const std::filesystem::path& package) const {
    return hasMarker(package);
}

void ScriptedBackend::compile(const std::filesystem::path& package,
                              const std::filesystem::path& destination) const {
    private_files::writeAtomically(destination / scriptedModelMarker, readMarker(package) + "\n");
}

} // namespace platform::neural
