#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace corvenna {

// The position of the first value that is NaN or infinite, or none. The diarizers refuse such audio before
// anything is queued or run.
std::optional<std::size_t> firstNonFiniteSample(std::span<const float> samples);

} // namespace corvenna
