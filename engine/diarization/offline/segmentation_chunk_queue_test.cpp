#include "engine/diarization/offline/segmentation_chunk_queue.h"
#include "platform/task.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace corvenna {
namespace {

SegmentationChunk chunk(std::int64_t index) {
    SegmentationChunk c;
    c.chunkIndex = index;
    return c;
}

TEST(SegmentationChunkQueue, DeliversInOrderThenEnds) {
    SegmentationChunkQueue queue;
    EXPECT_TRUE(queue.push(chunk(0)));
    EXPECT_TRUE(queue.push(chunk(1)));
    queue.finish();
    EXPECT_FALSE(queue.push(chunk(2)));
    EXPECT_EQ(queue.pop()->chunkIndex, 0);
    EXPECT_EQ(queue.pop()->chunkIndex, 1);
    EXPECT_FALSE(queue.pop());
}

TEST(SegmentationChunkQueue, AnErrorComesAfterTheQueuedChunksAndOnlyTheFirstEndCounts) {
    SegmentationChunkQueue queue;
    queue.push(chunk(0));
    queue.finish(std::make_exception_ptr(std::runtime_error("model failed")));
    queue.finish(std::make_exception_ptr(std::runtime_error("later")));
    EXPECT_EQ(queue.pop()->chunkIndex, 0);
    try {
        queue.pop();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "model failed");
    }
}

TEST(SegmentationChunkQueue, AWaitingReaderWakesForAChunkOrAStop) {
    SegmentationChunkQueue queue;
    std::optional<SegmentationChunk> got;
    std::thread reader([&] { got = queue.pop(); });
    queue.push(chunk(7));
    reader.join();
    EXPECT_EQ(got->chunkIndex, 7);

    std::stop_source stop;
    bool cancelled = false;
    std::thread waiting([&] {
        try {
            queue.pop(stop.get_token());
        } catch (const platform::CancellationError&) {
            cancelled = true;
        }
    });
    stop.request_stop();
    waiting.join();
    EXPECT_TRUE(cancelled);
}

} // namespace
} // namespace corvenna
