#pragma once

#include "platform/enum_names.h"
#include "platform/neural/model_configuration.h"

#include <array>
#include <optional>
#include <string_view>

namespace corvenna {

// Named choices of where a synthesis engine's models run, as given on command lines ("cpu-only", "m5", ...).
enum class TtsComputeUnitPreset {
    default_, // "default": each engine keeps its own per-model choices ("default" is a C++ keyword)
    allAne,
    cpuAndGpu,
    cpuOnly,
    aneTailGpu, // the Neural Engine with the tail models on the GPU; each engine makes the split itself
};

inline constexpr std::array<TtsComputeUnitPreset, 5> kAllTtsComputeUnitPresets{
    TtsComputeUnitPreset::default_, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};

// "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
std::string_view cliValue(TtsComputeUnitPreset preset);

// The preset a command-line word names, letter case ignored and nothing trimmed: each preset's cliValue
// and its aliases ("ane", "neural-engine", "cpuandgpu", "gpu", "cpu", "cpuonly", "anetailgpu", "m5").
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view word);

// The one compute-unit choice for every model of an engine; none for default_ and aneTailGpu.
std::optional<platform::neural::ComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

} // namespace corvenna

// Raw values, matched exactly: "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
template <> struct platform::EnumNames<corvenna::TtsComputeUnitPreset> {
    static constexpr std::array<std::pair<corvenna::TtsComputeUnitPreset, std::string_view>, 5> names{{
        {corvenna::TtsComputeUnitPreset::default_, "default"},
        {corvenna::TtsComputeUnitPreset::allAne, "allAne"},
        {corvenna::TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu"},
        {corvenna::TtsComputeUnitPreset::cpuOnly, "cpuOnly"},
        {corvenna::TtsComputeUnitPreset::aneTailGpu, "aneTailGpu"},
    }};
};
