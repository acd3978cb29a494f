#pragma once

#include "platform/neural/backend.h"

#include <filesystem>
#include <string_view>

namespace platform::neural {

// Runs ONNX models with ONNX Runtime, on the processor.
//
// A compiled model folder holds "model.onnx", or one "<function>.onnx" per function of a model with several,
// and optionally "model.json" for what the ONNX file cannot say (states, output order, accepted shapes; see
// onnx_manifest.h). A model package (a folder such as "Decoder.mlpackage") has the same layout; compiling it
// writes the runtime's optimised form of each file into the compiled folder, so loads skip that work.
class OnnxBackend : public Backend {
public:
    std::string_view name() const override { return "onnx"; }
    bool canLoad(const std::filesystem::path& compiledFolder) const override;
    std::unique_ptr<ModelProgram> load(const std::filesystem::path& compiledFolder,
                                       const ModelConfiguration& configuration) const override;
    bool canCompile(const std::filesystem::path& package) const override;
    void compile(const std::filesystem::path& package,
                 const std::filesystem::path& destination) const override;
};

// Whether the folder holds a model this back end loads: "model.onnx" or at least one "<function>.onnx".
bool isOnnxModelFolder(const std::filesystem::path& folder);

} // namespace platform::neural
