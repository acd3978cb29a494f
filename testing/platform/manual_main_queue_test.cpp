#include "testing/platform/manual_main_queue.h"

#include <gtest/gtest.h>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualMainQueue, AdvanceRunsTimersInOrderAndStopsAtTheTarget) {
    ManualMainQueue queue;
    std::vector<int> fired;
    queue.postAfter(3s, [&] { fired.push_back(3); });
    queue.postAfter(1s, [&] { fired.push_back(1); });
    queue.postAfter(1s, [&] { fired.push_back(11); });
    queue.advance(2s);
    EXPECT_EQ(fired, (std::vector<int>{1, 11}));
    EXPECT_EQ(queue.pendingTimers(), 1u);
    queue.advance(1s);
    EXPECT_EQ(fired, (std::vector<int>{1, 11, 3}));
}

} // namespace
} // namespace platform
