#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>

namespace corvenna {

// A prediction buffer whose length is not a whole number of frames of the timeline's slot count.
class DiarizerTimelineError : public Error {
public:
    enum class Kind { misalignedFinalizedPredictions, misalignedTentativePredictions };

    DiarizerTimelineError(Kind kind, std::int64_t valueCount, std::int64_t slotCount);

    Kind kind() const noexcept { return kind_; }
    std::int64_t valueCount() const noexcept { return valueCount_; }
    std::int64_t slotCount() const noexcept { return slotCount_; }

private:
    Kind kind_;
    std::int64_t valueCount_;
    std::int64_t slotCount_;
};

} // namespace corvenna
