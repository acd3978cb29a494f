#include "engine/synthesis/kokoro/kokoro_ane_compute_units.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Units = platform::neural::ComputeUnits;
constexpr auto ane = Units::cpuAndNeuralEngine;
constexpr auto gpu = Units::cpuAndGPU;
constexpr auto cpu = Units::cpuOnly;

TEST(KokoroAneComputeUnits, PresetTable) {
    struct Case {
        const char* name;
        KokoroAneComputeUnits units;
        std::array<Units, 7> perStage;
    };
    const Case cases[] = {
        {"allAne", KokoroAneComputeUnits::allAne(), {ane, ane, ane, ane, ane, ane, ane}},
        {"cpuAndGpu", KokoroAneComputeUnits::cpuAndGpu(), {gpu, gpu, gpu, gpu, gpu, gpu, gpu}},
        {"cpuOnly", KokoroAneComputeUnits::cpuOnly(), {cpu, cpu, cpu, cpu, cpu, cpu, cpu}},
        {"aneTailGpu", KokoroAneComputeUnits::aneTailGpu(), {ane, ane, ane, ane, gpu, ane, gpu}},
        {"aneTailCpu", KokoroAneComputeUnits::aneTailCpu(), {ane, ane, ane, ane, cpu, ane, cpu}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < allKokoroAneStages.size(); ++i)
            EXPECT_EQ(c.units.forStage(allKokoroAneStages[i]), c.perStage[i]);
        const auto& p = c.perStage;
        EXPECT_EQ((KokoroAneComputeUnits{p[0], p[1], p[2], p[3], p[4], p[5], p[6]}), c.units);
    }
}

TEST(KokoroAneComputeUnits, ChangingOneFieldMakesItUnequal) {
    auto units = KokoroAneComputeUnits::aneTailGpu();
    units.vocoder = gpu;
    EXPECT_NE(units, KokoroAneComputeUnits::aneTailGpu());
}

TEST(KokoroAneComputeUnits, DefaultFollowsTheSystemVersion) {
    EXPECT_EQ(KokoroAneComputeUnits::defaultUnits(), KokoroAneComputeUnits::aneTailGpu());
    EXPECT_EQ(KokoroAneComputeUnits::defaultUnits(KokoroAneOsVersion{26, 6}),
              KokoroAneComputeUnits::aneTailGpu());
    EXPECT_EQ(KokoroAneComputeUnits::defaultUnits(KokoroAneOsVersion{27, 0}),
              KokoroAneComputeUnits::aneTailCpu());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::default_, KokoroAneOsVersion{27, 0}),
              KokoroAneComputeUnits::aneTailCpu());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::default_),
              KokoroAneComputeUnits::aneTailGpu());
}

TEST(KokoroAneComputeUnits, NamedPresetsIgnoreTheSystemVersion) {
    const std::pair<TtsComputeUnitPreset, KokoroAneComputeUnits> cases[] = {
        {TtsComputeUnitPreset::allAne, KokoroAneComputeUnits::allAne()},
        {TtsComputeUnitPreset::cpuAndGpu, KokoroAneComputeUnits::cpuAndGpu()},
        {TtsComputeUnitPreset::cpuOnly, KokoroAneComputeUnits::cpuOnly()},
        {TtsComputeUnitPreset::aneTailGpu, KokoroAneComputeUnits::aneTailGpu()},
    };
    for (const auto& [preset, units] : cases) {
        EXPECT_EQ(KokoroAneComputeUnits::fromPreset(preset, KokoroAneOsVersion{27, 0}), units);
        EXPECT_EQ(KokoroAneComputeUnits::fromPreset(preset), units);
    }
}

} // namespace
} // namespace corvenna
