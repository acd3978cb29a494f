#include "platform/main_queue.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platform {
namespace {

// A queue that only records what is done to it.
class RecordingQueue final : public MainQueue {
public:
    ~RecordingQueue() override { closeToExternalWork(); }
    void post(std::function<void()>) override { calls.push_back("post"); }
    void postAfter(Duration, std::function<void()>) override { calls.push_back("postAfter"); }
    TimePoint now() const override { return {}; }
    void beginExternalWork() override { calls.push_back("begin"); }
    void endExternalWork() override { calls.push_back("end"); }

    std::vector<std::string> calls;
};

TEST(MainQueue, HandingBackTouchesTheQueueLastWithThePost) {
    // Once the posted work has run, the queue may be destroyed: a call after the post would reach a dead
    // object (it crashed the Qt queue's tests now and then).
    RecordingQueue queue;
    {
        ExternalWork work(queue);
        work.finish([] {});
    }
    EXPECT_EQ(queue.calls, (std::vector<std::string>{"begin", "end", "post"}));
}

} // namespace
} // namespace platform
