#pragma once

#include "platform/neural/multi_array.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::neural::onnx {

// What a model folder's optional "model.json" declares beyond what an ONNX file can say:
//
//   {
//     "defaultFunction": "decode",                  // of a folder with one <function>.onnx per function
//     "states": [                                    // input/output pairs that are one state buffer
//       {"name": "h", "input": "h", "output": "hn", "shape": [2, 1, 64]},
//       {"name": "keys", "input": "keys", "output": "new_keys",
//        "update": {"axis": 2, "position": "cur_len"}}   // the output holds new rows only, written at the
//     ],                                                  // position the input cur_len names
//     "outputs": ["logits", "durations"],            // the order engines expect; the rest follow
//     "shapes": {"x": {"shape": [1, 512], "ranges": [[1, 1], [1, 4096]], "enumerated": [[1, 256]]}},
//     "functions": {"decode": {"outputs": [...], "shapes": {...}}}   // per function, in place of the above
//   }
//
// Every key is optional; unknown keys are ignored.
struct OnnxManifest {
    static constexpr std::string_view fileName = "model.json";

    struct PositionalUpdate {
        std::int64_t axis = 0;
        std::string position; // the input whose value is the first row written
    };
    struct StateDeclaration {
        std::string name;
        std::string input;  // default: the name
        std::string output; // default: the name
        std::optional<Shape> shape;
        std::optional<PositionalUpdate> update;
    };
    struct ShapeDeclaration {
        std::optional<Shape> shape;
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        std::vector<Shape> enumerated;
    };
    struct FunctionDeclaration {
        std::vector<std::string> outputs;
        std::map<std::string, ShapeDeclaration, std::less<>> shapes;
    };

    std::optional<std::string> defaultFunction;
    std::vector<StateDeclaration> states;
    FunctionDeclaration everyFunction;
    std::map<std::string, FunctionDeclaration, std::less<>> functions;

    // The declarations in force for one function: its own when model.json has them, else the shared ones.
    const FunctionDeclaration& forFunction(std::string_view function) const;

    // The folder's model.json, or an empty manifest when there is none. Throws ModelLoadError naming the file
    // and the offending key when it is unreadable, not JSON, or holds a value of the wrong kind.
    static OnnxManifest read(const std::filesystem::path& folder);
    static OnnxManifest parse(std::string_view text, const std::filesystem::path& file);
};

} // namespace platform::neural::onnx
