#pragma once

#include <cstdint>
#include <vector>

namespace corvenna {

struct TdtDurationMapping {
    // Frames for a duration index of the joint model: the bin at that index. Throws ASRError
    // processingFailed "Duration bin index out of range: <index>" for an index outside the bins.
    static std::int64_t mapDurationBin(std::int64_t index, const std::vector<int>& durationBins);
};

} // namespace corvenna
