#pragma once

#include "engine/models/pocket_tts_model_placement.h"
#include "platform/neural/model_configuration.h"

#include <optional>
#include <string>

namespace corvenna {

// Where each PocketTTS model runs; an unset field lets the engine choose (see resolved()).
struct PocketTtsComputeUnits {
    using Units = platform::neural::ComputeUnits;

    std::optional<Units> conditioner;
    std::optional<Units> flowLM;
    std::optional<Units> flowDecoder;
    std::optional<Units> mimiDecoder;
    std::optional<Units> mimiEncoder;

    struct Resolved {
        Units conditioner;
        Units flowLM;
        Units flowDecoder;
        Units mimiDecoder;
        friend bool operator==(const Resolved&, const Resolved&) = default;
    };

    static PocketTtsComputeUnits defaults() { return {}; }
    static PocketTtsComputeUnits avoidNeuralEngine();
    static PocketTtsComputeUnits uniform(Units units);

    // Unset fields: all, except the flow LM of the Neural Engine placement (cpuAndNeuralEngine) and the Mimi
    // decoder (cpuOnly).
    Resolved resolved(PocketTtsModelPlacement placement) const;

    friend bool operator==(const PocketTtsComputeUnits&, const PocketTtsComputeUnits&) = default;
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown(<raw value>)".
std::string pocketTtsLabel(platform::neural::ComputeUnits units);

} // namespace corvenna
