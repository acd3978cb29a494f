#include "engine/synthesis/pockettts/pocket_tts_compute_units.h"

namespace corvenna {

using Units = platform::neural::ComputeUnits;

PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
    return {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly, Units::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(Units units) {
    return {units, units, units, units, units};
}

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
    const Units flowDefault =
        placement == PocketTtsModelPlacement::ane ? Units::cpuAndNeuralEngine : Units::all;
    return {conditioner.value_or(Units::all), flowLM.value_or(flowDefault), flowDecoder.value_or(Units::all),
            mimiDecoder.value_or(Units::cpuOnly)};
}

std::string pocketTtsLabel(Units units) {
    const auto name = platform::toString(units);
    if (!name.empty())
        return std::string(name);
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

} // namespace corvenna
