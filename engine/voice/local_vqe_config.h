#pragma once

#include "engine/models/local_vqe_variant.h"
#include "platform/neural/model_configuration.h"

#include <string>

namespace corvenna {

// Which voice-enhancement model to run and where.
struct LocalVqeConfig {
    LocalVqeVariant variant = LocalVqeVariant::v13;
    LocalVqeChunk chunk = LocalVqeChunk::batch256ms;
    platform::neural::ComputeUnits computeUnits = platform::neural::ComputeUnits::cpuOnly;

    // v1.3, 256 ms, processor only.
    static LocalVqeConfig defaults() { return {}; }

    // "localvqe-v1.3-4.8M-256ms.mlmodelc"
    std::string modelFile() const;
    // "v1.3-256ms": which files of the repository this configuration needs.
    std::string variantKey() const;

    friend bool operator==(const LocalVqeConfig&, const LocalVqeConfig&) = default;
};

} // namespace corvenna
