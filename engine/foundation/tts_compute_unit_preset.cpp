#include "engine/foundation/tts_compute_unit_preset.h"

#include "platform/ascii.h"

#include <string>

namespace corvenna {
namespace {

struct CliWords {
    TtsComputeUnitPreset preset;
    std::array<std::string_view, 3> words; // empty entries unused
};

constexpr std::array<CliWords, 5> kCliWords{{
    {TtsComputeUnitPreset::default_, {"default", "", ""}},
    {TtsComputeUnitPreset::allAne, {"all-ane", "ane", "neural-engine"}},
    {TtsComputeUnitPreset::cpuAndGpu, {"cpu-and-gpu", "cpuandgpu", "gpu"}},
    {TtsComputeUnitPreset::cpuOnly, {"cpu-only", "cpu", "cpuonly"}},
    {TtsComputeUnitPreset::aneTailGpu, {"ane-tail-gpu", "anetailgpu", "m5"}},
}};

} // namespace

std::string_view cliValue(TtsComputeUnitPreset preset) {
    for (const auto& entry : kCliWords) {
        if (entry.preset == preset)
            return entry.words[0];
    }
    return "default";
}

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view word) {
    // Every accepted word is ASCII, so ASCII lower-casing decides the match.
    const std::string lower = platform::ascii::lowercased(word);
    for (const auto& entry : kCliWords) {
        for (const auto accepted : entry.words) {
            if (!accepted.empty() && accepted == lower)
                return entry.preset;
        }
    }
    return std::nullopt;
}

std::optional<platform::neural::ComputeUnits> uniformUnits(TtsComputeUnitPreset preset) {
    using platform::neural::ComputeUnits;
    switch (preset) {
    case TtsComputeUnitPreset::allAne:
        return ComputeUnits::cpuAndNeuralEngine;
    case TtsComputeUnitPreset::cpuAndGpu:
        return ComputeUnits::cpuAndGPU;
    case TtsComputeUnitPreset::cpuOnly:
        return ComputeUnits::cpuOnly;
    case TtsComputeUnitPreset::default_:
    case TtsComputeUnitPreset::aneTailGpu:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace corvenna
