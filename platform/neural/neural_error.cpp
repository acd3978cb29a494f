#include "platform/neural/neural_error.h"

#include <utility>

namespace platform::neural {

NoRuntimeError::NoRuntimeError(std::filesystem::path folder)
    : Error("No runtime on this system can run the model in \"" + folder.string() + "\"."),
      folder_(std::move(folder)) {}

NoRuntimeError::NoRuntimeError(std::filesystem::path folder, const std::string& reason)
    : Error("No runtime on this system can run the model in \"" + folder.string() + "\". " + reason),
      folder_(std::move(folder)) {}

} // namespace platform::neural
