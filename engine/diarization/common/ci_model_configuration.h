#pragma once

#include "platform/neural/model_configuration.h"

#include <optional>

namespace corvenna {

// The diarizers' default model configuration: all compute units with low-precision accumulation on the GPU
// allowed, or CPU and Neural Engine in CI. `ci` decides; none reads the environment variable CI (set to any
// value, even empty, counts).
platform::neural::ModelConfiguration ciAwareModelConfiguration(std::optional<bool> ci = std::nullopt);

} // namespace corvenna
