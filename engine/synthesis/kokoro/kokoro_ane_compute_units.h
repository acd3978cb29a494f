#pragma once

#include "engine/foundation/tts_compute_unit_preset.h"
#include "engine/synthesis/kokoro/kokoro_ane_stage.h"
#include "platform/neural/model_configuration.h"

#include <optional>

namespace corvenna {

// The running operating system's version as the Kokoro engine reads it. Linux has none to report: the rules
// that depend on it then take their neutral branch. Tests inject versions.
struct KokoroAneOsVersion {
    int major = 0;
    int minor = 0;
};

// Where each of the seven stage models may run.
struct KokoroAneComputeUnits {
    using Units = platform::neural::ComputeUnits;

    Units albert = Units::cpuAndNeuralEngine;
    Units postAlbert = Units::cpuAndNeuralEngine;
    Units alignment = Units::cpuAndNeuralEngine;
    Units prosody = Units::cpuAndNeuralEngine;
    Units noise = Units::cpuAndGPU;
    Units vocoder = Units::cpuAndNeuralEngine;
    Units tail = Units::cpuAndGPU;

    static KokoroAneComputeUnits allAne();
    static KokoroAneComputeUnits cpuAndGpu();
    static KokoroAneComputeUnits cpuOnly();
    static KokoroAneComputeUnits aneTailGpu(); // noise and tail on the GPU
    static KokoroAneComputeUnits aneTailCpu(); // noise and tail on the CPU
    // aneTailCpu above major version 26, aneTailGpu otherwise and when no version is known.
    static KokoroAneComputeUnits defaultUnits(std::optional<KokoroAneOsVersion> os = std::nullopt);
    static KokoroAneComputeUnits fromPreset(TtsComputeUnitPreset preset,
                                            std::optional<KokoroAneOsVersion> os = std::nullopt);

    Units forStage(KokoroAneStage stage) const;

    friend bool operator==(const KokoroAneComputeUnits&, const KokoroAneComputeUnits&) = default;
};

} // namespace corvenna
