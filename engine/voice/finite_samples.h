#pragma once

#include <span>
#include <string_view>

namespace corvenna {

// Refuses a signal holding NaN or an infinity before any model sees it: a model fed one returns garbage for
// the block and carries it on in its recurrent state. Throws std::invalid_argument naming the first such
// sample: "<label> 4100 is nan; audio samples must be finite" (label "Sample", "Reference sample", ...).
void requireFiniteSamples(std::span<const float> samples, std::string_view label = "Sample");

} // namespace corvenna
