#include "engine/asr/engines/sense_voice_config.h"

#include <algorithm>

namespace corvenna {

std::int64_t SenseVoiceConfig::pickBucket(std::int64_t frames) {
    const auto found =
        std::find_if(buckets.begin(), buckets.end(), [&](std::int64_t bucket) { return bucket >= frames; });
    return found == buckets.end() ? buckets.back() : *found;
}

} // namespace corvenna
