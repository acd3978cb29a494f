#include "app/library/provider_error.h"
#include "app/workflows/workflow_execution.h"
#include "app/workflows/workflow_sharing.h"
#include "testing/doubles/workflow_doubles.h"
#include "testing/platform/manual_main_queue.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using doubles::action;
using doubles::workflowOf;

// Records each action; a delay sleeps on the queue's clock; an action whose value is "fail" throws.
class RecordingRunner final : public WorkflowActionRunning {
public:
    platform::Task<void> perform(WorkflowAction action) override {
        performed.push_back(action.value);
        if (action.value == "fail")
            throw ProviderError("Could not open search.");
        if (action.kind == WorkflowAction::Kind::delay)
            co_await platform::sleepFor(std::chrono::seconds(std::stoi(action.value)));
    }
    std::vector<std::string> performed;
};

std::string outcome(const platform::TaskHandle<void>& handle) {
    try {
        handle.result();
        return "finished";
    } catch (const platform::CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
}

TEST(WorkflowExecution, PerformsTheActionsInOrderAndStopsAtTheFirstFailure) {
    using K = WorkflowAction::Kind;
    struct Case {
        const char* name;
        std::vector<WorkflowAction> actions;
        std::vector<std::string> performed;
        std::string outcome;
    } cases[] = {
        {"all actions",
         {action(K::webSearch, "news"), action(K::delay, "2"), action(K::webSearch, "weather")},
         {"news", "2", "weather"},
         "finished"},
        {"a failure ends the run",
         {action(K::webSearch, "news"), action(K::webSearch, "fail"), action(K::webSearch, "weather")},
         {"news", "fail"},
         "Could not open search."},
        {"an invalid workflow performs nothing",
         {action(K::webSearch, "news"), action(K::openURL, "http://plain.example")},
         {},
         std::string(WorkflowSharing::kInvalidWorkflow)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualMainQueue queue;
        RecordingRunner runner;
        auto handle =
            platform::spawn(queue, [&] { return WorkflowExecution::run(workflowOf(c.actions), runner); });
        ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
        EXPECT_EQ(runner.performed, c.performed);
        EXPECT_EQ(outcome(handle), c.outcome);
    }
}

TEST(WorkflowExecution, CancellingDuringADelayEndsTheRunAtOnce) {
    using K = WorkflowAction::Kind;
    platform::ManualMainQueue queue;
    RecordingRunner runner;
    auto handle = platform::spawn(queue, [&] {
        return WorkflowExecution::run(workflowOf({action(K::webSearch, "news"), action(K::delay, "30"),
                                                  action(K::webSearch, "weather")}),
                                      runner);
    });
    queue.advance(10s);
    handle.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(outcome(handle), "cancelled");
    EXPECT_EQ(runner.performed, (std::vector<std::string>{"news", "30"}));
}

} // namespace
} // namespace vellorquin
