#include "engine/diarization/offline/speaker_count_constraints.h"

#include "engine/foundation/app_logger.h"

#include <algorithm>
#include <string>

namespace corvenna {
namespace {

const AppLogger& logger() {
    static const AppLogger shared("SpeakerCountConstraints");
    return shared;
}

} // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
    std::int64_t max = numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : numEmbeddings;
    max = std::min(max, numEmbeddings);
    if (max < 2)
        max = 1;
    std::int64_t min = numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1;
    min = std::min(min, numEmbeddings);
    if (min < 2)
        min = 1;
    if (max < min) {
        logger().warning("minSpeakers (" + std::to_string(min) + ") > maxSpeakers (" + std::to_string(max) +
                         "); clamping minSpeakers to " + std::to_string(max));
        min = max;
    }
    const std::optional<std::int64_t> exact = min == max ? std::optional<std::int64_t>(min) : numSpeakers;
    logger().debug(
        "Resolved constraints: numSpeakers=" + (exact ? std::to_string(*exact) : std::string("nil")) +
        ", min=" + std::to_string(min) + ", max=" + std::to_string(max));
    return {exact, min, max};
}

} // namespace corvenna
