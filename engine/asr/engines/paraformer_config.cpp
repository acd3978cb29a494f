#include "engine/asr/engines/paraformer_config.h"

#include <algorithm>

namespace corvenna {

std::int64_t ParaformerConfig::pickEncoderBucket(std::int64_t frames) {
    const auto found = std::find_if(encoderBuckets.begin(), encoderBuckets.end(),
                                    [&](std::int64_t bucket) { return bucket >= frames; });
    return found == encoderBuckets.end() ? encoderBuckets.back() : *found;
}

} // namespace corvenna
