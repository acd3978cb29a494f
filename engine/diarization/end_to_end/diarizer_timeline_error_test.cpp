#include "engine/diarization/end_to_end/diarizer_timeline_error.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(DiarizerTimelineError, Descriptions) {
    using Kind = DiarizerTimelineError::Kind;
    EXPECT_STREQ(DiarizerTimelineError(Kind::misalignedFinalizedPredictions, 10, 4).what(),
                 "The number of finalized predictions (10) isn't a multiple of the speaker count (4).");
    const DiarizerTimelineError tentative(Kind::misalignedTentativePredictions, 7, 2);
    EXPECT_STREQ(tentative.what(), "The number of tentative predictions (7) isn't a multiple of the speaker "
                                   "count (2).");
    EXPECT_EQ(tentative.valueCount(), 7);
    EXPECT_EQ(tentative.slotCount(), 2);
}

} // namespace
} // namespace corvenna
