#include "platform/neural/onnx/onnx_signature.h"

#include "platform/neural/neural_error.h"

#include <algorithm>
#include <set>

namespace platform::neural::onnx {
namespace {

struct Tensor {
    std::string name;
    ONNXTensorElementDataType type;
    Shape shape; // -1 for a dynamic axis
};

bool isStatic(const Shape& shape) {
    return std::none_of(shape.begin(), shape.end(), [](std::int64_t d) { return d < 0; });
}

class Reader {
public:
    Reader(const OnnxManifest& manifest, std::string_view function, const std::filesystem::path& folder)
        : manifest_(manifest), declared_(manifest.forFunction(function)), function_(function),
          folder_(folder) {}

    Tensor tensor(const Ort::TypeInfo& info, std::string name, std::string_view side) const {
        if (info.GetONNXType() != ONNX_TYPE_TENSOR) {
            throw NoRuntimeError(folder_, "Its " + std::string(side) + " \"" + name +
                                              "\" is not a tensor, which the layer cannot hold.");
        }
        const auto shapeInfo = info.GetTensorTypeAndShapeInfo();
        const auto type = shapeInfo.GetElementType();
        if (!heldAs(type)) {
            throw NoRuntimeError(folder_, "Its " + std::string(side) + " \"" + name + "\" holds " +
                                              runtimeTypeName(type) +
                                              " elements, which the layer's arrays cannot hold.");
        }
        return {std::move(name), type, shapeInfo.GetShape()};
    }

    [[noreturn]] void refuse(const std::string& what) const {
        throw ModelLoadError("\"" + (folder_ / OnnxManifest::fileName).string() + "\" " + what +
                             " (function \"" + std::string(function_) + "\" of the model in \"" +
                             folder_.string() + "\")");
    }

    FeatureDescription feature(const Tensor& tensor) const {
        FeatureDescription description{tensor.name, FeatureType::MultiArray, false, std::nullopt};
        const bool integer = tensor.type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 ||
                             tensor.type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
        if (tensor.shape.empty()) {
            description.type = integer ? FeatureType::Int64 : FeatureType::Double;
            return description;
        }
        MultiArrayConstraint constraint{tensor.shape, *heldAs(tensor.type), {}, {}};
        if (!isStatic(tensor.shape)) {
            for (auto& dimension : constraint.shape) {
                constraint.dimensionRanges.emplace_back(dimension < 0 ? 0 : dimension, dimension);
                dimension = std::max<std::int64_t>(dimension, 1);
            }
        }
        const auto declared = declared_.shapes.find(tensor.name);
        if (declared != declared_.shapes.end()) {
            const auto& shapes = declared->second;
            const auto fits = [&](const Shape& shape) { return shape.size() == tensor.shape.size(); };
            if ((shapes.shape && !fits(*shapes.shape)) ||
                !std::all_of(shapes.enumerated.begin(), shapes.enumerated.end(), fits) ||
                (!shapes.ranges.empty() && shapes.ranges.size() != tensor.shape.size())) {
                refuse("gives \"" + tensor.name + "\" shapes of another rank than the model's " +
                       describeShape(tensor.shape));
            }
            if (shapes.shape)
                constraint.shape = *shapes.shape;
            constraint.enumeratedShapes = shapes.enumerated;
            constraint.dimensionRanges = shapes.ranges;
        }
        description.multiArrayConstraint = std::move(constraint);
        return description;
    }

    const OnnxManifest& manifest_;
    const OnnxManifest::FunctionDeclaration& declared_;
    std::string_view function_;
    const std::filesystem::path& folder_;
};

template <class List> std::optional<std::size_t> indexOf(const List& list, std::string_view name) {
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.name == name; });
    return found == list.end() ? std::nullopt : std::optional<std::size_t>(found - list.begin());
}

} // namespace

OnnxSignature OnnxSignature::read(Ort::Session& session, const OnnxManifest& manifest,
                                  std::string_view function, const std::filesystem::path& folder) {
    const Reader reader(manifest, function, folder);
    Ort::AllocatorWithDefaultOptions allocator;
    std::vector<Tensor> inputs;
    std::vector<Tensor> outputs;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i)
        inputs.push_back(reader.tensor(session.GetInputTypeInfo(i),
                                       session.GetInputNameAllocated(i, allocator).get(), "input"));
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
        outputs.push_back(reader.tensor(session.GetOutputTypeInfo(i),
                                        session.GetOutputNameAllocated(i, allocator).get(), "output"));

    OnnxSignature signature;
    for (const auto& input : inputs)
        signature.inputs.push_back({input.name, input.type, input.shape.empty(), std::nullopt});
    for (const auto& output : outputs)
        signature.outputs.push_back({output.name, output.type, output.shape.empty(), std::nullopt});

    std::set<std::string, std::less<>> stateNames;
    for (const auto& declared : manifest.states) {
        if (!stateNames.insert(declared.name).second)
            reader.refuse("declares the state \"" + declared.name + "\" twice");
        StateBinding binding;
        binding.name = declared.name;
        binding.input = indexOf(signature.inputs, declared.input);
        binding.output = indexOf(signature.outputs, declared.output);
        if (!binding.input && !binding.output && !declared.shape)
            continue; // a state of the model's other functions
        for (const auto& other : signature.states) {
            if ((binding.input && other.input == binding.input) ||
                (binding.output && other.output == binding.output)) {
                reader.refuse("binds the state \"" + declared.name + "\" to a feature of the state \"" +
                              other.name + "\"");
            }
        }
        const Tensor* input = binding.input ? &inputs[*binding.input] : nullptr;
        const Tensor* output = binding.output ? &outputs[*binding.output] : nullptr;
        if (input && output && input->type != output->type) {
            reader.refuse("pairs the input \"" + input->name + "\" (" + runtimeTypeName(input->type) +
                          ") with the output \"" + output->name + "\" (" + runtimeTypeName(output->type) +
                          ") as the state \"" + declared.name + "\"");
        }
        binding.type = input ? input->type : output ? output->type : ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
        if (declared.shape) {
            binding.shape = *declared.shape;
        } else if (input && isStatic(input->shape)) {
            binding.shape = input->shape;
        } else if (output && isStatic(output->shape) && !declared.update) {
            binding.shape = output->shape;
        } else {
            reader.refuse("gives no shape for the state \"" + declared.name +
                          "\", whose size the model leaves open");
        }
        if (binding.shape.empty() || !isStatic(binding.shape)) {
            reader.refuse("gives the state \"" + declared.name + "\" the shape " +
                          describeShape(binding.shape) + ", which is not a size");
        }
        // The buffer must be a tensor the model takes (and, returned whole, one it gives).
        const auto fits = [&](const Tensor& tensor) {
            if (tensor.shape.size() != binding.shape.size())
                return false;
            for (std::size_t i = 0; i < tensor.shape.size(); ++i) {
                if (tensor.shape[i] >= 0 && tensor.shape[i] != binding.shape[i])
                    return false;
            }
            return true;
        };
        for (const Tensor* tensor : {input, declared.update ? nullptr : output}) {
            if (tensor && !fits(*tensor)) {
                reader.refuse("gives the state \"" + declared.name + "\" the shape " +
                              describeShape(binding.shape) + ", which does not fit \"" + tensor->name +
                              "\" " + describeShape(tensor->shape));
            }
        }
        if (declared.update) {
            const auto& update = *declared.update;
            if (!output) {
                reader.refuse("updates the state \"" + declared.name + "\" from the output \"" +
                              declared.output + "\", which the function does not have");
            }
            if (update.axis < 0 || update.axis >= static_cast<std::int64_t>(binding.shape.size())) {
                reader.refuse("updates the state \"" + declared.name + "\" along axis " +
                              std::to_string(update.axis) + ", which its shape " +
                              describeShape(binding.shape) + " does not have");
            }
            if (output->type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
                reader.refuse("updates the int64 state \"" + declared.name +
                              "\" at a position, which only states of the layer's own element types can be");
            }
            binding.positionInput = indexOf(signature.inputs, update.position);
            binding.axis = update.axis;
            if (!binding.positionInput || signature.inputs[*binding.positionInput].state) {
                reader.refuse("names \"" + update.position + "\" as the position of the state \"" +
                              declared.name + "\", but it is not an input of the function");
            }
        }
        const std::size_t index = signature.states.size();
        if (binding.input)
            signature.inputs[*binding.input].state = index;
        if (binding.output)
            signature.outputs[*binding.output].state = index;
        signature.states.push_back(std::move(binding));
    }
    for (const auto& binding : signature.states) {
        if (binding.positionInput && signature.inputs[*binding.positionInput].state)
            reader.refuse("names a state's input as the position of the state \"" + binding.name + "\"");
    }

    ModelDescription& description = signature.description;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!signature.inputs[i].state)
            description.inputs.push_back(reader.feature(inputs[i]));
    }
    std::vector<std::size_t> order;
    for (const auto& name : reader.declared_.outputs) {
        const auto index = indexOf(signature.outputs, name);
        if (!index || signature.outputs[*index].state)
            reader.refuse("lists the output \"" + name + "\", which the function does not give");
        if (std::find(order.begin(), order.end(), *index) == order.end())
            order.push_back(*index);
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!signature.outputs[i].state && std::find(order.begin(), order.end(), i) == order.end())
            order.push_back(i);
    }
    for (const std::size_t index : order)
        description.outputs.push_back(reader.feature(outputs[index]));
    for (const auto& binding : signature.states)
        description.states.push_back(
            FeatureDescription::state(binding.name, binding.shape, *heldAs(binding.type)));

    const auto metadata = session.GetModelMetadata();
    const auto keys = metadata.GetCustomMetadataMapKeysAllocated(allocator);
    if (!keys.empty()) {
        description.creatorDefinedMetadata.emplace();
        for (const auto& key : keys) {
            (*description.creatorDefinedMetadata)[key.get()] =
                metadata.LookupCustomMetadataMapAllocated(key.get(), allocator).get();
        }
    }
    return signature;
}

} // namespace platform::neural::onnx
