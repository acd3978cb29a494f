#include "engine/diarization/end_to_end/streaming_chunk_queue.h"

#include <gtest/gtest.h>
#include <numeric>

namespace corvenna {
namespace {

std::vector<float> counting(std::size_t count, float first = 1) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

TEST(StreamingChunkQueue, ChunksCarryTheirContext) {
    StreamingChunkQueue queue(4, 2, 1, 1); // chunk 4, left 2, right 1
    EXPECT_EQ(queue.unreadFloats(), 2);
    EXPECT_FALSE(queue.isEmpty());
    EXPECT_EQ(queue.readyChunks(), 0);
    queue.append(counting(4));
    EXPECT_FALSE(queue.hasChunk()); // 6 < 7
    queue.append(counting(1, 5));
    const auto chunk = queue.popNextChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(std::vector<float>(chunk->begin(), chunk->end()), (std::vector<float>{0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(queue.unreadFloats(), 3); // the context starts the next chunk
    EXPECT_FALSE(queue.popNextChunk());
}

TEST(StreamingChunkQueue, AllChunksAtOnce) {
    StreamingChunkQueue queue(4, 2, 1, 1);
    queue.append(counting(11)); // 2 + 11 = 13: two and a half chunks beyond the 3 context floats
    EXPECT_EQ(queue.readyChunks(), 2);
    const auto all = queue.popAllChunks();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 11u);        // 2 × 4 + 3
    EXPECT_EQ(queue.unreadFloats(), 5); // half a chunk plus the context
    queue.reset();
    EXPECT_EQ(queue.unreadFloats(), 2);
    EXPECT_EQ(queue.readyChunks(), 0);
}

TEST(StreamingChunkQueue, WideElementsAndCompaction) {
    StreamingChunkQueue queue(2, 1, 0, 3);
    for (int i = 0; i < 100; ++i) {
        queue.append(counting(6, static_cast<float>(i * 6)));
        const auto chunk = queue.popNextChunk();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->size(), 9u);
    }
    EXPECT_EQ(queue.unreadFloats(), 3);
}

} // namespace
} // namespace corvenna
