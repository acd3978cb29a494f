#pragma once

#include "platform/enum_names.h"
#include "platform/neural/multi_array.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::neural {

// Where a model may run. The values are the raw values the engines store and compare.
enum class ComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

struct ModelConfiguration {
    ComputeUnits computeUnits = ComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // Which function of a model with several to load; none loads its default function.
    std::optional<std::string> functionName = std::nullopt;
    // Threads one prediction may compute on; 0 means as many as the processors this process may use, and a
    // larger count is cut to that number too.
    int threadCount = 0;
};

struct PredictionOptions {
    // Arrays that receive outputs of those names: the prediction writes the output into the array and returns
    // that very array. An array may also be one of the prediction's inputs (state carried in place).
    std::map<std::string, MultiArrayPtr, std::less<>> outputBackings;
};

} // namespace platform::neural

template <> struct platform::EnumNames<platform::neural::ComputeUnits> {
    static constexpr std::array<std::pair<platform::neural::ComputeUnits, std::string_view>, 4> names{{
        {platform::neural::ComputeUnits::cpuOnly, "cpuOnly"},
        {platform::neural::ComputeUnits::cpuAndGPU, "cpuAndGPU"},
        {platform::neural::ComputeUnits::all, "all"},
        {platform::neural::ComputeUnits::cpuAndNeuralEngine, "cpuAndNeuralEngine"},
    }};
};
