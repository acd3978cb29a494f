#include "engine/diarization/end_to_end/diarizer_timeline_error.h"

#include <string>

namespace corvenna {
namespace {

std::string describe(DiarizerTimelineError::Kind kind, std::int64_t valueCount, std::int64_t slotCount) {
    const char* which = kind == DiarizerTimelineError::Kind::misalignedFinalizedPredictions
                            ? "The number of finalized predictions ("
                            : "The number of tentative predictions (";
    return which + std::to_string(valueCount) + ") isn't a multiple of the speaker count (" +
           std::to_string(slotCount) + ").";
}

} // namespace

DiarizerTimelineError::DiarizerTimelineError(Kind kind, std::int64_t valueCount, std::int64_t slotCount)
    : Error(describe(kind, valueCount, slotCount)), kind_(kind), valueCount_(valueCount),
      slotCount_(slotCount) {}

} // namespace corvenna
