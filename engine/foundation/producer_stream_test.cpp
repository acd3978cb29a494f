#include "engine/foundation/producer_stream.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>

namespace corvenna {
namespace {

TEST(ProducerStream, HandsOutItemsThenTheEnd) {
    ProducerStream<int> stream([](StreamContinuation<int>& out, std::stop_token) {
        for (int i = 0; i < 5; ++i)
            out.yield(i);
    });
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(stream.next(), i);
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(ProducerStream, DeliversItemsBeforeTheError) {
    ProducerStream<int> stream([](StreamContinuation<int>& out, std::stop_token) {
        out.yield(1);
        throw std::runtime_error("broken");
    });
    EXPECT_EQ(stream.next(), 1);
    EXPECT_THROW(stream.next(), std::runtime_error);
}

TEST(ProducerStream, DroppingItStopsTheProducer) {
    std::atomic<int> made = 0;
    std::atomic<bool> stopped = false;
    {
        ProducerStream<int> stream([&](StreamContinuation<int>& out, std::stop_token stop) {
            while (!stop.stop_requested())
                out.yield(made++);
            stopped = true;
        });
        EXPECT_EQ(stream.next(), 0);
    }
    EXPECT_TRUE(stopped);
}

TEST(ProducerStream, AnEarlyFinishEndsIt) {
    ProducerStream<int> stream([](StreamContinuation<int>& out, std::stop_token) {
        out.yield(1);
        out.finish();
        EXPECT_FALSE(out.yield(2));
    });
    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(stream.next(), std::nullopt);
}

} // namespace
} // namespace corvenna
