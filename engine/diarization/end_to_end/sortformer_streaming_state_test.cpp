#include "engine/diarization/end_to_end/sortformer_streaming_state.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(SortformerStreamingState, StartsEmptyWithRoomAndCleansUp) {
    SortformerStreamingState state(SortformerConfig::defaults());
    EXPECT_TRUE(state.spkcache.empty());
    EXPECT_GE(state.spkcache.capacity(), std::size_t{(188 + 31) * 512});
    EXPECT_GE(state.fifo.capacity(), std::size_t{(40 + 6) * 512});
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    EXPECT_FALSE(state.spkcachePreds);
    EXPECT_FALSE(state.fifoPreds);
    state.fifo.assign(512, 1.0f);
    state.fifoLength = 1;
    state.fifoPreds = std::vector<float>(4, 0.5f);
    state.silenceFrameCount = 3;
    state.cleanup();
    EXPECT_TRUE(state.fifo.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.fifoPreds);
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
    EXPECT_EQ(state.silenceFrameCount, 0);
}

TEST(StreamingUpdateResult, FrameCounts) {
    const StreamingUpdateResult result(std::vector<float>(24), std::vector<float>(28), 4);
    EXPECT_EQ(result.confirmedFrameCount(), 6);
    EXPECT_EQ(result.tentativeFrameCount(), 7);
}

} // namespace
} // namespace corvenna
