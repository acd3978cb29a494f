#pragma once

#include "engine/synthesis/chatterbox/chatterbox_table.h"
#include "platform/neural/feature_provider.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

// Small steps both Chatterbox synthesizers and their audio stages take.
namespace corvenna::ChatterboxSynthesisSteps {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);

// Throws platform::CancellationError once a stop is requested.
void throwIfStopped(const std::stop_token& stop);

// Row `row` of a table `width` values wide; refuses (processingFailed naming the table) a row outside it.
std::span<const float> tableRow(const ChatterboxTable& table, std::int64_t row, std::int64_t width,
                                std::string_view name);

// The values of a model's output as floats, at least `needed` of them: "<model> output "<name>" holds 10
// values; 16388 needed" otherwise; "<model> output missing" when there is no such multi-array.
std::vector<float> outputValues(const platform::neural::FeatureProvider& outputs, std::string_view model,
                                std::string_view name, std::int64_t needed);

} // namespace corvenna::ChatterboxSynthesisSteps
