#include "engine/asr/batch/tdt_duration_mapping.h"

#include "engine/foundation/asr_error.h"

#include <string>

namespace corvenna {

std::int64_t TdtDurationMapping::mapDurationBin(std::int64_t index, const std::vector<int>& durationBins) {
    if (index < 0 || index >= static_cast<std::int64_t>(durationBins.size()))
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
    return durationBins[static_cast<std::size_t>(index)];
}

} // namespace corvenna
