#pragma once

#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace testing_support {

// The folder of one tiny ONNX model that testing/make_onnx_models.py writes at build time ("tiny",
// "stateful", ...). Tests that change a model work on a copy.
std::filesystem::path onnxTestModel(std::string_view name);

// A real model file that scripts/fetch-test-models fetched ("silero_vad.onnx").
std::filesystem::path realTestModel(std::string_view file);

// A tiny model loaded on the processor with one thread.
inline std::shared_ptr<platform::neural::Model> loadTinyModel(const std::filesystem::path& folder) {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    configuration.threadCount = 1;
    return platform::neural::Model::load(folder, configuration);
}

} // namespace testing_support
