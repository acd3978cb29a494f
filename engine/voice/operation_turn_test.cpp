#include "engine/voice/operation_turn.h"
#include "platform/task.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

void waitForWaiters(const OperationTurn& turn, std::size_t count) {
    while (turn.waiting() != count)
        std::this_thread::yield();
}

TEST(OperationTurn, WaitersAreServedInArrivalOrderAndACancelledOneLeavesTheQueue) {
    OperationTurn turn;
    turn.acquire({});
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::jthread> threads;
    std::stop_source cancelled;
    bool cancelledThrew = false;
    for (int i = 0; i < 4; ++i) {
        const std::stop_token stop = i == 1 ? cancelled.get_token() : std::stop_token{};
        threads.emplace_back([&, i, stop] {
            try {
                OperationTurn::Held held(turn, stop);
                std::lock_guard lock(mutex);
                order.push_back(i);
            } catch (const platform::CancellationError&) {
                std::lock_guard lock(mutex);
                cancelledThrew = i == 1;
            }
        });
        waitForWaiters(turn, static_cast<std::size_t>(i) + 1);
    }
    cancelled.request_stop();
    waitForWaiters(turn, 3);
    turn.release();
    threads.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 2, 3}));
    EXPECT_TRUE(cancelledThrew);
    // The turn is free again.
    turn.acquire({});
    turn.release();
}

TEST(OperationTurn, AnAlreadyCancelledCallerNeverTakesTheTurn) {
    OperationTurn turn;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(turn.acquire(stop.get_token()), platform::CancellationError);
    // Not held: another caller takes it at once.
    turn.acquire({});
    EXPECT_EQ(turn.waiting(), 0U);
    turn.release();
}

} // namespace
} // namespace corvenna
