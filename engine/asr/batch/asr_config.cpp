#include "engine/asr/batch/asr_config.h"

#include <cmath>

namespace corvenna {

ASRConfig::ASRConfig(Fields fields) : fields_(std::move(fields)) {
    if (fields_.parallelChunkConcurrency < 1)
        fields_.parallelChunkConcurrency = 1;
    if (std::isnan(fields_.seamGapRepairMinGapSeconds) || fields_.seamGapRepairMinGapSeconds < 0.5)
        fields_.seamGapRepairMinGapSeconds = 0.5;
    if (fields_.seamGapRepairMinGapSeconds > kLongestSeamGapRepairMinGapSeconds)
        fields_.seamGapRepairMinGapSeconds = kLongestSeamGapRepairMinGapSeconds;
}

const ASRConfig& ASRConfig::defaults() {
    static const ASRConfig shared;
    return shared;
}

} // namespace corvenna
