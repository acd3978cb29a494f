#include "engine/synthesis/kokoro/kokoro_ane_compute_units.h"

namespace corvenna {
namespace {

using Units = platform::neural::ComputeUnits;

KokoroAneComputeUnits uniform(Units units) {
    return {units, units, units, units, units, units, units};
}

KokoroAneComputeUnits aneWithTail(Units tail) {
    const auto ane = Units::cpuAndNeuralEngine;
    return {ane, ane, ane, ane, tail, ane, tail};
}

} // namespace

KokoroAneComputeUnits KokoroAneComputeUnits::allAne() {
    return uniform(Units::cpuAndNeuralEngine);
}
KokoroAneComputeUnits KokoroAneComputeUnits::cpuAndGpu() {
    return uniform(Units::cpuAndGPU);
}
KokoroAneComputeUnits KokoroAneComputeUnits::cpuOnly() {
    return uniform(Units::cpuOnly);
}
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailGpu() {
    return aneWithTail(Units::cpuAndGPU);
}
KokoroAneComputeUnits KokoroAneComputeUnits::aneTailCpu() {
    return aneWithTail(Units::cpuOnly);
}

KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits(std::optional<KokoroAneOsVersion> os) {
    return os && os->major > 26 ? aneTailCpu() : aneTailGpu();
}

KokoroAneComputeUnits KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset preset,
                                                        std::optional<KokoroAneOsVersion> os) {
    switch (preset) {
    case TtsComputeUnitPreset::allAne:
        return allAne();
    case TtsComputeUnitPreset::cpuAndGpu:
        return cpuAndGpu();
    case TtsComputeUnitPreset::cpuOnly:
        return cpuOnly();
    case TtsComputeUnitPreset::aneTailGpu:
        return aneTailGpu();
    case TtsComputeUnitPreset::default_:
        break;
    }
    return defaultUnits(os);
}

Units KokoroAneComputeUnits::forStage(KokoroAneStage stage) const {
    switch (stage) {
    case KokoroAneStage::albert:
        return albert;
    case KokoroAneStage::postAlbert:
        return postAlbert;
    case KokoroAneStage::alignment:
        return alignment;
    case KokoroAneStage::prosody:
        return prosody;
    case KokoroAneStage::noise:
        return noise;
    case KokoroAneStage::vocoder:
        return vocoder;
    case KokoroAneStage::tail:
        break;
    }
    return tail;
}

} // namespace corvenna
