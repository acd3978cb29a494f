#pragma once

#include <filesystem>
#include <string_view>

namespace testing_support {

// The folder of one tiny ONNX model that testing/make_onnx_models.py writes at build time ("tiny",
// "stateful", ...). Tests that change a model work on a copy.
std::filesystem::path onnxTestModel(std::string_view name);

// A real model file that scripts/fetch-test-models fetched ("silero_vad.onnx").
std::filesystem::path realTestModel(std::string_view file);

} // namespace testing_support
