#include "engine/diarization/end_to_end/diarizer_chunk_result.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(DiarizerChunkResult, ProbabilitiesInsideAndOutside) {
    DiarizerChunkResult chunk;
    chunk.startFrame = 7;
    chunk.finalizedPredictions = {0.1f, 0.2f, 0.3f, 0.4f};
    chunk.finalizedFrameCount = 2;
    chunk.tentativePredictions = {0.5f, 0.6f};
    chunk.tentativeFrameCount = 1;
    EXPECT_EQ(chunk.tentativeStartFrame(), 9);
    EXPECT_EQ(chunk.probability(1, 1, 2), 0.4f);
    EXPECT_EQ(chunk.probability(0, 2, 2), 0.0f);
    EXPECT_EQ(chunk.probability(2, 0, 2), 0.0f);
    EXPECT_EQ(chunk.probability(-1, 0, 2), 0.0f);
    EXPECT_EQ(chunk.tentativeProbability(1, 0, 2), 0.6f);
    EXPECT_EQ(chunk.tentativeProbability(0, 1, 2), 0.0f);
    // A frame count that promises more than the buffer holds reads nothing beyond it.
    chunk.finalizedFrameCount = 5;
    EXPECT_EQ(chunk.probability(0, 4, 2), 0.0f);
}

} // namespace
} // namespace corvenna
