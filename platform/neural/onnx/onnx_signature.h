#pragma once

#include "platform/neural/model_description.h"
#include "platform/neural/onnx/onnx_manifest.h"
#include "platform/neural/onnx/onnx_runtime.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::neural::onnx {

// How one loaded function meets the layer: what each runtime input is fed from, where each output goes, and
// the description the layer shows, read from the session and the folder's model.json.
struct OnnxSignature {
    struct Input {
        std::string name;
        ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
        bool scalar = false;              // rank 0: fed from a number
        std::optional<std::size_t> state; // fed from this state's buffer instead of the inputs
    };
    struct Output {
        std::string name;
        ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
        bool scalar = false;
        std::optional<std::size_t> state; // stored into this state's buffer instead of the outputs
    };
    struct StateBinding {
        std::string name;
        Shape shape;
        ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
        std::optional<std::size_t> input;
        std::optional<std::size_t> output;
        // For a state updated at a position: the output holds new rows along `axis`, written from the row
        // the input `positionInput` names.
        std::optional<std::size_t> positionInput;
        std::int64_t axis = 0;
    };

    std::vector<Input> inputs;   // in the session's order
    std::vector<Output> outputs; // in the session's order
    std::vector<StateBinding> states;
    ModelDescription description;

    // Throws NoRuntimeError for a feature of a kind or element type the layer cannot hold, and ModelLoadError
    // for model.json declarations that do not fit the function; both name the folder and the feature.
    static OnnxSignature read(Ort::Session& session, const OnnxManifest& manifest, std::string_view function,
                              const std::filesystem::path& folder);
};

} // namespace platform::neural::onnx
