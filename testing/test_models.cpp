#include "testing/test_models.h"

#include <stdexcept>
#include <string>
#include <system_error>

namespace testing_support {
namespace {

std::filesystem::path existing(std::filesystem::path path, std::string_view where) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw std::runtime_error("No test model at " + path.string() + " (" + std::string(where) + ")");
    return path;
}

} // namespace

std::filesystem::path onnxTestModel(std::string_view name) {
    return existing(std::filesystem::path(LUMARET_ONNX_TEST_MODELS) / name,
                    "testing/make_onnx_models.py writes these when the tests build");
}

std::filesystem::path realTestModel(std::string_view file) {
    return existing(std::filesystem::path(LUMARET_REAL_TEST_MODELS) / file,
                    "scripts/fetch-test-models fetches these");
}

} // namespace testing_support
