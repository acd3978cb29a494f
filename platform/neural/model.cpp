#include "platform/neural/model.h"

#include "platform/file_removal.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/quoted_path.h"
#include "platform/uuid.h"

#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace platform::neural {
namespace {

std::string featureTypeName(FeatureType type) {
    switch (type) {
    case FeatureType::Int64:
        return "integer";
    case FeatureType::Double:
        return "number";
    case FeatureType::String:
        return "string";
    case FeatureType::MultiArray:
        return "multi-array";
    case FeatureType::Dictionary:
        return "dictionary";
    case FeatureType::State:
        return "state";
    }
    return "value";
}

std::string describeArray(const Shape& shape, ElementType type) {
    return describeShape(shape) + " " + std::string(toString(type));
}

} // namespace

std::shared_ptr<Model> Model::load(const std::filesystem::path& compiledFolder,
                                   const ModelConfiguration& configuration) {
    std::error_code error;
    const auto status = std::filesystem::status(compiledFolder, error);
    if (!std::filesystem::exists(status)) {
        throw ModelLoadError("No compiled model at " + quotedPath(compiledFolder));
    }
    if (!std::filesystem::is_directory(status)) {
        throw ModelLoadError(quotedPath(compiledFolder) + " is not a compiled model folder");
    }
    for (const auto& backend : registeredBackends()) {
        if (!backend->canLoad(compiledFolder))
            continue;
        auto program = backend->load(compiledFolder, configuration);
        return std::make_shared<Model>(Passkey{}, compiledFolder, configuration, std::move(program));
    }
    throw NoRuntimeError(compiledFolder);
}

std::filesystem::path Model::compileModel(const std::filesystem::path& package) {
    std::error_code error;
    if (!std::filesystem::is_directory(package, error)) {
        throw ModelLoadError("No model package at \"" + package.string() + "\"");
    }
    for (const auto& backend : registeredBackends()) {
        if (!backend->canCompile(package))
            continue;
        const auto folder = paths::temporaryFolder() / ("compiled-" + Uuid::random().lowercaseString());
        private_files::createDirectories(folder);
        const auto destination = folder / (package.stem().string() + ".mlmodelc");
        private_files::createDirectories(destination);
        try {
            backend->compile(package, destination);
        } catch (...) {
            removeAllIgnoringErrors(folder);
            throw;
        }
        return destination;
    }
    throw NoRuntimeError(package);
}

Model::Model(Passkey, std::filesystem::path folder, ModelConfiguration configuration,
             std::unique_ptr<ModelProgram> program)
    : folder_(std::move(folder)), configuration_(std::move(configuration)), program_(std::move(program)) {}

std::string Model::label() const {
    return quotedPath(folder_.filename());
}

std::shared_ptr<State> Model::makeState() const {
    std::map<std::string, MultiArrayPtr, std::less<>> buffers;
    for (const auto& state : description().states) {
        if (!state.multiArrayConstraint) {
            throw PredictionError("State \"" + state.name + "\" of model " + label() + " declares no shape");
        }
        buffers[state.name] =
            MultiArray::make(state.multiArrayConstraint->shape, state.multiArrayConstraint->dataType);
    }
    return std::make_shared<State>(State::Passkey{}, program_->stateDomain(), std::move(buffers));
}

DictionaryFeatureProvider Model::prediction(const FeatureProvider& input,
                                            const PredictionOptions& options) const {
    return predict(input, nullptr, options);
}

DictionaryFeatureProvider Model::prediction(const FeatureProvider& input, State& state,
                                            const PredictionOptions& options) const {
    return predict(input, &state, options);
}

std::vector<DictionaryFeatureProvider> Model::predictions(std::span<const FeatureProvider* const> inputs,
                                                          const PredictionOptions& options) const {
    std::vector<DictionaryFeatureProvider> outputs;
    outputs.reserve(inputs.size());
    for (const FeatureProvider* input : inputs)
        outputs.push_back(predict(*input, nullptr, options));
    return outputs;
}

DictionaryFeatureProvider Model::predict(const FeatureProvider& input, State* state,
                                         const PredictionOptions& options) const {
    const ModelDescription& model = description();
    for (const auto& wanted : model.inputs) {
        const auto value = input.featureValue(wanted.name);
        if (!value) {
            if (wanted.isOptional)
                continue;
            throw PredictionError("Model " + label() + " needs the input \"" + wanted.name +
                                  "\", which was not given");
        }
        if (value->type() != wanted.type) {
            throw PredictionError("Input \"" + wanted.name + "\" of model " + label() + " must be a " +
                                  featureTypeName(wanted.type) + ", not a " + featureTypeName(value->type()));
        }
        const auto& array = value->multiArrayValue();
        if (array && wanted.multiArrayConstraint && !wanted.multiArrayConstraint->accepts(array->shape())) {
            throw PredictionError("Input \"" + wanted.name + "\" of model " + label() + " has shape " +
                                  describeShape(array->shape()) +
                                  ", which the model does not accept (it takes " +
                                  describeShape(wanted.multiArrayConstraint->shape) + ")");
        }
    }
    for (const auto& [name, backing] : options.outputBackings) {
        if (!backing)
            throw PredictionError("The output backing for \"" + name + "\" holds no array");
        const FeatureDescription* output = model.output(name);
        if (!model.outputs.empty() && !output) {
            throw PredictionError("Model " + label() + " has no output \"" + name +
                                  "\" to write into its backing");
        }
        if (output && output->multiArrayConstraint &&
            (backing->type() != output->multiArrayConstraint->dataType ||
             !output->multiArrayConstraint->accepts(backing->shape()))) {
            throw PredictionError(
                "The output backing for \"" + name + "\" is " +
                describeArray(backing->shape(), backing->type()) + ", but model " + label() + " gives " +
                describeArray(output->multiArrayConstraint->shape, output->multiArrayConstraint->dataType));
        }
    }

    std::shared_ptr<State> fresh;
    if (state != nullptr) {
        if (state->domain_ != program_->stateDomain()) {
            throw PredictionError("The state given to model " + label() + " was made by another model");
        }
        for (const auto& declared : model.states) {
            const auto found = state->buffers_.find(declared.name);
            if (found == state->buffers_.end()) {
                throw PredictionError("The state given to model " + label() + " has no buffer \"" +
                                      declared.name + "\"");
            }
            const auto& constraint = declared.multiArrayConstraint;
            if (constraint && (found->second->shape() != constraint->shape ||
                               found->second->type() != constraint->dataType)) {
                throw PredictionError("State buffer \"" + declared.name + "\" is " +
                                      describeArray(found->second->shape(), found->second->type()) +
                                      ", but model " + label() + " keeps " +
                                      describeArray(constraint->shape, constraint->dataType));
            }
        }
    } else if (!model.states.empty()) {
        fresh = makeState();
        state = fresh.get();
    }

    std::unique_lock<std::recursive_mutex> turn;
    if (state != nullptr)
        turn = std::unique_lock(state->mutex_);
    FeatureMap outputs = program_->predictWithOptions(input, state, options);

    for (const auto& wanted : model.outputs) {
        if (!outputs.contains(wanted.name)) {
            throw PredictionError("Model " + label() + " gave no output \"" + wanted.name + "\"");
        }
    }
    for (const auto& [name, backing] : options.outputBackings) {
        const auto found = outputs.find(name);
        if (found == outputs.end()) {
            throw PredictionError("Model " + label() + " gave no output \"" + name + "\" for its backing");
        }
        const MultiArrayPtr& produced = found->second.multiArrayValue();
        if (!produced) {
            throw PredictionError("Output \"" + name + "\" of model " + label() + " is not a multi-array");
        }
        if (produced != backing) {
            if (produced->shape() != backing->shape() || produced->type() != backing->type()) {
                throw PredictionError("The output backing for \"" + name + "\" is " +
                                      describeArray(backing->shape(), backing->type()) + ", but model " +
                                      label() + " gave " +
                                      describeArray(produced->shape(), produced->type()));
            }
            copyElements(*produced, *backing);
        }
        found->second = FeatureValue(backing);
    }
    return DictionaryFeatureProvider(std::move(outputs));
}

} // namespace platform::neural
