#pragma once

#include "platform/neural/backend.h"
#include "platform/neural/onnx/onnx_manifest.h"
#include "platform/neural/onnx/onnx_runtime.h"
#include "platform/neural/onnx/onnx_signature.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::neural::onnx {

// One function of a model folder, loaded into a runtime session. Predictions may run on several threads at
// once: the session allows it, and everything a prediction changes lives on its own stack or in its thread's
// scratch arena.
class OnnxProgram : public ModelProgram {
public:
    // Loads `file`, one function of the model in `folder`. Throws ModelLoadError for a file that cannot be
    // read as a model or a configuration it cannot serve, and NoRuntimeError for a model this runtime cannot
    // run; nothing of a failed load stays behind.
    OnnxProgram(const std::filesystem::path& folder, const std::filesystem::path& file, std::string function,
                const OnnxManifest& manifest, const ModelConfiguration& configuration);
    ~OnnxProgram() override;

    const ModelDescription& description() const override { return signature_.description; }
    const void* stateDomain() const override { return domain_; }
    FeatureMap predict(const FeatureProvider& inputs, State* state) const override;
    FeatureMap predictWithOptions(const FeatureProvider& inputs, State* state,
                                  const PredictionOptions& options) const override;

private:
    std::string label() const;
    std::int64_t positionOf(const FeatureProvider& inputs, const OnnxSignature::StateBinding& binding) const;
    void checkRows(const Ort::Value& rows, const MultiArray& buffer,
                   const OnnxSignature::StateBinding& binding, std::int64_t position) const;
    // Writes rows that checkRows() accepted into the buffer, in place.
    void writeRows(const Ort::Value& rows, MultiArray& buffer, const OnnxSignature::StateBinding& binding,
                   std::int64_t position) const;

    std::filesystem::path folder_;
    std::unique_ptr<Ort::Session> session_;
    OnnxSignature signature_;
    std::vector<const char*> inputNames_;  // into signature_
    std::vector<const char*> outputNames_; // into signature_
    const void* domain_;
};

// The threads a session computes on for the configured count: 0 means the processors this process may use,
// and no count goes beyond them. Throws ModelLoadError for a negative count.
int sessionThreads(const ModelConfiguration& configuration);
// Options for a session on the processor with that many threads.
Ort::SessionOptions sessionOptions(int threads);
// Creates a session for the file, mapping the runtime's failures to ModelLoadError and NoRuntimeError.
std::unique_ptr<Ort::Session> openSession(const std::filesystem::path& folder,
                                          const std::filesystem::path& file,
                                          const Ort::SessionOptions& options);

} // namespace platform::neural::onnx
