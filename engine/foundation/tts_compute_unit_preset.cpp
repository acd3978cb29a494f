#include "engine/foundation/tts_compute_unit_preset.h"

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

// Every accepted word is ASCII, so ASCII lower-casing decides the match.
std::string asciiLowercased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

} // namespace

std::string_view cliValue(TtsComputeUnitPreset preset) {
    for (const auto& entry : kCliWords) {
        if (entry.preset == preset)
            return entry.words[0];
    }
    return "default";
}

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view word) {
    const std::string lower = asciiLowercased(word);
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
