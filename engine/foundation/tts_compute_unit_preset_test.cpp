#include "engine/foundation/tts_compute_unit_preset.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;
using Preset = TtsComputeUnitPreset;

TEST(TtsComputeUnitPreset, RawAndCommandLineValuesAndUniformUnits) {
    struct Case {
        Preset preset;
        std::string_view raw;
        std::string_view cli;
        std::optional<ComputeUnits> units;
    };
    const Case cases[] = {
        {Preset::default_, "default", "default", std::nullopt},
        {Preset::allAne, "allAne", "all-ane", ComputeUnits::cpuAndNeuralEngine},
        {Preset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", ComputeUnits::cpuAndGPU},
        {Preset::cpuOnly, "cpuOnly", "cpu-only", ComputeUnits::cpuOnly},
        {Preset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", std::nullopt},
    };
    ASSERT_EQ(std::size(cases), kAllTtsComputeUnitPresets.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(kAllTtsComputeUnitPresets[i], c.preset) << "allCases keeps the declaration order";
        EXPECT_EQ(platform::toString(c.preset), c.raw);
        EXPECT_EQ(platform::fromString<Preset>(c.raw), c.preset);
        EXPECT_EQ(cliValue(c.preset), c.cli);
        EXPECT_EQ(ttsComputeUnitPresetFromCliValue(c.cli), c.preset);
        EXPECT_EQ(uniformUnits(c.preset), c.units) << c.raw;
    }
}

TEST(TtsComputeUnitPreset, CommandLineWords) {
    struct Case {
        std::string_view word;
        std::optional<Preset> preset;
    };
    const Case cases[] = {
        {"CPU", Preset::cpuOnly},          {"cpuonly", Preset::cpuOnly}, {"Neural-Engine", Preset::allAne},
        {"NEURAL-ENGINE", Preset::allAne}, {"ane", Preset::allAne},      {"gpu", Preset::cpuAndGpu},
        {"CpuAndGpu", Preset::cpuAndGpu},  {"m5", Preset::aneTailGpu},   {"AneTailGpu", Preset::aneTailGpu},
        {"Default", Preset::default_},     {" cpu", std::nullopt},       {"cpu ", std::nullopt},
        {"cpu_only", std::nullopt},        {"allAne-x", std::nullopt},   {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ttsComputeUnitPresetFromCliValue(c.word), c.preset) << c.word;
}

TEST(TtsComputeUnitPreset, RawValuesMatchExactly) {
    for (const std::string_view text : {"cpuonly", "CpuOnly", "cpu-only", "Default", "all-ane", ""}) {
        EXPECT_EQ(platform::fromString<Preset>(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace corvenna
