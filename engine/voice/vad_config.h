#pragma once

#include "platform/neural/model_configuration.h"

namespace corvenna {

// The Silero voice-activity detector's settings. Nothing is validated: a threshold above 1 (or NaN) simply
// marks no block as voice-active.
struct VadConfig {
    // A block whose speech probability is at least this is voice-active; also the base of the segmentation
    // and streaming thresholds.
    float defaultThreshold = 0.85f;
    // Kept with the configuration; nothing reads it.
    bool debugMode = false;
    platform::neural::ComputeUnits computeUnits = platform::neural::ComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaults() { return {}; }

    friend bool operator==(const VadConfig&, const VadConfig&) = default;
};

} // namespace corvenna
