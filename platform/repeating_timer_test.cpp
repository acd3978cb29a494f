#include "platform/repeating_timer.h"
#include "testing/platform/manual_main_queue.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(RepeatingTimer, FiresEveryIntervalUntilInvalidatedEvenWithoutAHandle) {
    ManualMainQueue queue;
    int ticks = 0;
    auto timer = RepeatingTimer::schedule(queue, 200ms, [&] { ++ticks; });
    queue.advance(1s);
    EXPECT_EQ(ticks, 5);

    RepeatingTimer copy = timer;
    timer = {};
    queue.advance(400ms);
    EXPECT_EQ(ticks, 7) << "dropping a handle does not stop the timer";

    copy.invalidate();
    EXPECT_FALSE(copy.isValid());
    queue.advance(1s);
    EXPECT_EQ(ticks, 7);
    EXPECT_EQ(queue.pendingTimers(), 0u);
}

TEST(RepeatingTimer, ATickMayInvalidateItsOwnTimer) {
    ManualMainQueue queue;
    int ticks = 0;
    RepeatingTimer timer;
    timer = RepeatingTimer::schedule(queue, 100ms, [&] {
        if (++ticks == 3)
            timer.invalidate();
    });
    queue.advance(2s);
    EXPECT_EQ(ticks, 3);
}

} // namespace
} // namespace platform
