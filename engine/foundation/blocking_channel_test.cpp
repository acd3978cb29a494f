#include "engine/foundation/blocking_channel.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

TEST(BlockingChannel, HandsOutValuesInOrderAndDrainsAfterClosing) {
    BlockingChannel<int> channel;
    EXPECT_TRUE(channel.push(1));
    EXPECT_TRUE(channel.push(2));
    channel.close();
    EXPECT_FALSE(channel.push(3));
    EXPECT_EQ(channel.pop(), 1);
    EXPECT_EQ(channel.tryPop(), 2);
    EXPECT_EQ(channel.pop(), std::nullopt);
    EXPECT_TRUE(channel.isClosed());
}

TEST(BlockingChannel, ConsumerWaitsForAProducerOnAnotherThread) {
    BlockingChannel<int> channel;
    std::vector<int> received;
    std::jthread consumer([&] {
        while (const auto value = channel.pop())
            received.push_back(*value);
    });
    for (int i = 0; i < 100; ++i)
        channel.push(i);
    channel.close();
    consumer.join();
    ASSERT_EQ(received.size(), 100u);
    EXPECT_EQ(received.back(), 99);
}

TEST(BlockingChannel, AStopRequestEndsAWait) {
    BlockingChannel<int> channel;
    std::optional<int> result = 7;
    std::jthread consumer([&](std::stop_token stop) { result = channel.pop(stop); });
    consumer.request_stop();
    consumer.join();
    EXPECT_EQ(result, std::nullopt);
}

} // namespace
} // namespace corvenna
