#include "testing/platform/manual_main_queue.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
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

// Tests drop their queue when they end, possibly with a background job still running.
TEST(ManualMainQueue, ExternalWorkEndingAfterTheQueueIsGoneLeavesItAlone) {
    struct Owned {
        std::thread::id* freedOn;
        ~Owned() { *freedOn = std::this_thread::get_id(); }
    };
    struct Case {
        const char* name;
        bool handsBack;
    };
    for (const Case c : {Case{"handing back", true}, Case{"giving up", false}}) {
        SCOPED_TRACE(c.name);
        std::optional<ExternalWork> work;
        bool ran = false;
        std::thread::id freedOn;
        std::thread::id worker;
        {
            auto queue = std::make_unique<ManualMainQueue>(); // freed memory: a later use of it shows
            work.emplace(*queue);
        }
        std::thread([&] {
            worker = std::this_thread::get_id();
            if (c.handsBack)
                work->finish([&ran, owned = std::make_shared<Owned>(&freedOn)] { ran = true; });
            work.reset();
        }).join();
        EXPECT_FALSE(ran);
        if (c.handsBack) {
            EXPECT_EQ(freedOn, worker) << "what the dropped work owned is freed by the thread that handed it";
        }
    }
}

} // namespace
} // namespace platform
