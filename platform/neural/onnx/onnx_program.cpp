#include "platform/neural/onnx/onnx_program.h"

#include "platform/host.h"
#include "platform/neural/onnx/onnx_tensors.h"
#include "platform/quoted_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace platform::neural::onnx {
namespace {

// One address per model folder for the life of the process, so that a state made by one function of a
// model serves its other functions, loaded separately.
const void* domainOf(const std::filesystem::path& folder) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> folders;
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(folder, error);
    if (error)
        canonical = std::filesystem::absolute(folder);
    std::lock_guard lock(mutex);
    return &*folders.insert(canonical.lexically_normal().string()).first;
}

std::string rowsText(std::int64_t rows) {
    return std::to_string(rows) + (rows == 1 ? " row" : " rows");
}

} // namespace

int sessionThreads(const ModelConfiguration& configuration) {
    if (configuration.threadCount < 0) {
        throw ModelLoadError("A model's thread count must be 0 (as many as the processors) or more, not " +
                             std::to_string(configuration.threadCount));
    }
    const int usable = static_cast<int>(host::usableProcessorCount());
    return configuration.threadCount == 0 ? usable : std::min(configuration.threadCount, usable);
}

Ort::SessionOptions sessionOptions(int threads) {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(threads);
    options.SetInterOpNumThreads(1);
    options.SetExecutionMode(ORT_SEQUENTIAL);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    // Waiting threads sleep rather than spin: the processors are shared with the rest of the desktop and with
    // the other models of the process.
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    options.AddConfigEntry("session.inter_op.allow_spinning", "0");
    return options;
}

std::unique_ptr<Ort::Session> openSession(const std::filesystem::path& folder,
                                          const std::filesystem::path& file,
                                          const Ort::SessionOptions& options) {
    try {
        return std::make_unique<Ort::Session>(environment(), file.c_str(), options);
    } catch (const Ort::Exception& error) {
        if (meansUnsupportedModel(error))
            throw NoRuntimeError(folder, std::string("ONNX Runtime says: ") + error.what());
        throw ModelLoadError("Could not load the model \"" + file.filename().string() + "\" in \"" +
                             folder.string() + "\": " + error.what());
    }
}

OnnxProgram::OnnxProgram(const std::filesystem::path& folder, const std::filesystem::path& file,
                         std::string function, const OnnxManifest& manifest,
                         const ModelConfiguration& configuration)
    : folder_(folder), domain_(domainOf(folder)) {
    session_ = openSession(folder, file, sessionOptions(sessionThreads(configuration)));
    try {
        signature_ = OnnxSignature::read(*session_, manifest, function, folder);
    } catch (const Ort::Exception& error) {
        throw ModelLoadError("Could not read the features of the model \"" + file.filename().string() +
                             "\" in \"" + folder.string() + "\": " + error.what());
    }
    for (const auto& input : signature_.inputs)
        inputNames_.push_back(input.name.c_str());
    for (const auto& output : signature_.outputs)
        outputNames_.push_back(output.name.c_str());
}

OnnxProgram::~OnnxProgram() = default;

std::string OnnxProgram::label() const {
    return quotedPath(folder_.filename());
}

FeatureMap OnnxProgram::predict(const FeatureProvider& inputs, State* state) const {
    return predictWithOptions(inputs, state, {});
}

std::int64_t OnnxProgram::positionOf(const FeatureProvider& inputs,
                                     const OnnxSignature::StateBinding& binding) const {
    const auto& name = signature_.inputs[*binding.positionInput].name;
    std::optional<double> position;
    if (const auto value = inputs.featureValue(name)) {
        if (const auto& array = value->multiArrayValue(); array && array->count() > 0)
            position = array->value(0);
        else if (const auto number = value->int64Value())
            position = static_cast<double>(*number);
        else
            position = value->doubleValue();
    }
    // Whole numbers within any state's reach only; anything else (a fraction, NaN, 1e300) is refused, not
    // cast.
    constexpr double reach = 1e15;
    if (!position || !std::isfinite(*position) || std::fabs(*position) > reach ||
        std::trunc(*position) != *position) {
        throw PredictionError("Model " + label() + " needs a whole number in the input \"" + name +
                              "\" as the position of the state \"" + binding.name + "\"");
    }
    return static_cast<std::int64_t>(*position);
}

void OnnxProgram::checkRows(const Ort::Value& rows, const MultiArray& buffer,
                            const OnnxSignature::StateBinding& binding, std::int64_t position) const {
    const Shape shape = shapeOf(rows);
    const auto axis = static_cast<std::size_t>(binding.axis);
    const Shape& room = buffer.shape();
    if (elementTypeOf(rows) != binding.type || runtimeTypeOf(buffer.type()) != binding.type) {
        throw PredictionError("Model " + label() + " gave new rows of " +
                              runtimeTypeName(elementTypeOf(rows)) + " for the state \"" + binding.name +
                              "\", which holds " + runtimeTypeName(binding.type));
    }
    bool fits = shape.size() == room.size() && buffer.isContiguous();
    for (std::size_t i = 0; fits && i < shape.size(); ++i)
        fits = i == axis || shape[i] == room[i];
    if (!fits) {
        throw PredictionError("Model " + label() + " gave new rows " + describeShape(shape) +
                              " for the state \"" + binding.name + "\" " + describeShape(room) +
                              ", which differ beyond axis " + std::to_string(binding.axis));
    }
    const std::int64_t count = shape[axis];
    if (position < 0 || position > room[axis] - count) {
        throw PredictionError("The state \"" + binding.name + "\" of model " + label() + " has room for " +
                              rowsText(room[axis]) + " along axis " + std::to_string(binding.axis) + "; " +
                              rowsText(count) + " at position " + std::to_string(position) + " do not fit");
    }
}

void OnnxProgram::writeRows(const Ort::Value& rows, MultiArray& buffer,
                            const OnnxSignature::StateBinding& binding, std::int64_t position) const {
    const auto axis = static_cast<std::size_t>(binding.axis);
    const Shape& room = buffer.shape();
    const std::int64_t count = shapeOf(rows)[axis];
    std::int64_t outer = 1;
    for (std::size_t i = 0; i < axis; ++i)
        outer *= room[i];
    std::size_t inner = elementSize(buffer.type());
    for (std::size_t i = axis + 1; i < room.size(); ++i)
        inner *= static_cast<std::size_t>(room[i]);
    const auto* source = static_cast<const std::byte*>(rows.GetTensorRawData());
    auto* destination = static_cast<std::byte*>(buffer.rawData());
    const std::size_t block = static_cast<std::size_t>(count) * inner;
    for (std::int64_t o = 0; o < outer; ++o) {
        std::memcpy(destination + (static_cast<std::size_t>(o * room[axis] + position) * inner),
                    source + static_cast<std::size_t>(o) * block, block);
    }
}

FeatureMap OnnxProgram::predictWithOptions(const FeatureProvider& inputs, State* state,
                                           const PredictionOptions& options) const {
    ScratchArena::Lease scratch;
    const auto& states = signature_.states;
    const auto stateBuffer = [&](std::size_t index) {
        if (state == nullptr)
            throw PredictionError("Model " + label() + " keeps state and needs one to predict");
        return state->buffer(states[index].name);
    };

    const bool hasBackings = !options.outputBackings.empty();
    TensorList feeds(signature_.inputs.size(), scratch);
    // With backings: the arrays the runtime reads, which no output may be written over.
    std::vector<MultiArrayPtr> fed;
    for (std::size_t i = 0; i < signature_.inputs.size(); ++i) {
        const auto& input = signature_.inputs[i];
        MultiArrayPtr array;
        if (input.state) {
            array = stateBuffer(*input.state);
        } else {
            const auto value = inputs.featureValue(input.name);
            if (!value)
                throw PredictionError("Model " + label() + " needs the input \"" + input.name +
                                      "\", which was not given");
            array = value->multiArrayValue();
            if (!array) {
                if (const auto number = value->int64Value()) {
                    feeds[i] = scalarTensor(*number, input.type, scratch);
                } else if (const auto real = value->doubleValue()) {
                    feeds[i] = scalarTensor(*real, input.type, scratch);
                } else {
                    throw PredictionError("Input \"" + input.name + "\" of model " + label() +
                                          " must be a number or a multi-array");
                }
                continue;
            }
        }
        if (input.scalar && array->count() != 1) {
            throw PredictionError("Input \"" + input.name + "\" of model " + label() +
                                  " takes one number, not " + describeShape(array->shape()));
        }
        feeds[i] = input.scalar ? scalarTensor(array->value(0), input.type, scratch)
                                : tensorFor(*array, input.type, scratch);
        if (hasBackings)
            fed.push_back(std::move(array));
    }

    TensorList results(signature_.outputs.size(), scratch);
    std::vector<std::pair<std::size_t, MultiArrayPtr>> copies; // output index, array it is copied into
    std::vector<MultiArrayPtr> backings(hasBackings ? signature_.outputs.size() : 0);
    for (std::size_t i = 0; i < signature_.outputs.size(); ++i) {
        const auto& output = signature_.outputs[i];
        if (output.state) {
            const auto& binding = states[*output.state];
            if (!binding.positionInput) {
                results[i] = scratchTensor(binding.shape, output.type, scratch);
                copies.emplace_back(i, stateBuffer(*output.state));
            }
            continue;
        }
        if (!hasBackings)
            continue;
        const auto backing = options.outputBackings.find(output.name);
        if (backing == options.outputBackings.end() || !backing->second || output.scalar)
            continue;
        backings[i] = backing->second;
        const bool aliased = std::any_of(fed.begin(), fed.end(), [&](const MultiArrayPtr& array) {
            return array->sharesBufferWith(*backing->second);
        });
        if (!aliased && canWriteInPlace(*backing->second, output.type)) {
            results[i] = tensorOver(*backing->second);
        } else {
            results[i] = scratchTensor(backing->second->shape(), output.type, scratch);
            copies.emplace_back(i, backing->second);
        }
    }

    try {
        session_->Run(Ort::RunOptions{nullptr}, inputNames_.data(), feeds.data(), feeds.size(),
                      outputNames_.data(), results.data(), results.size());
    } catch (const Ort::Exception& error) {
        throw PredictionError("Model " + label() + " in \"" + folder_.string() +
                              "\" could not compute its outputs: " + error.what());
    }

    std::vector<std::pair<std::size_t, std::int64_t>> rowUpdates; // state index, position
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].positionInput && states[i].output)
            rowUpdates.emplace_back(i, positionOf(inputs, states[i]));
    }
    // Every state is checked before any is written, so that a refused step leaves the state as it was.
    for (const auto& [index, position] : rowUpdates)
        checkRows(results[*states[index].output], *stateBuffer(index), states[index], position);
    for (const auto& [index, target] : copies)
        copyInto(results[index], *target);
    for (const auto& [index, position] : rowUpdates)
        writeRows(results[*states[index].output], *stateBuffer(index), states[index], position);

    FeatureMap outputs;
    for (std::size_t i = 0; i < signature_.outputs.size(); ++i) {
        const auto& output = signature_.outputs[i];
        if (output.state)
            continue;
        if (hasBackings && backings[i]) {
            outputs.emplace(output.name, FeatureValue(backings[i]));
            continue;
        }
        auto value = featureFrom(std::move(results[i]));
        if (!value) {
            throw PredictionError("Output \"" + output.name + "\" of model " + label() +
                                  " came out with elements the layer's arrays cannot hold");
        }
        outputs.emplace(output.name, std::move(*value));
    }
    return outputs;
}

} // namespace platform::neural::onnx
