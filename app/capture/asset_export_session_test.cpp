#include "app/capture/asset_export_cancellation.h"
#include "app/capture/asset_export_session.h"
#include "platform/task.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using Status = AssetExportSession::Status;

TEST(AssetExportSession, RunsTheWorkOnceAndReportsItsOutcome) {
    int runs = 0;
    AssetExportSession completing([&](std::stop_token) { ++runs; });
    EXPECT_EQ(completing.status(), Status::waiting);
    completing.exportAndWait();
    completing.exportAndWait();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(completing.status(), Status::completed);
    EXPECT_FALSE(completing.error());

    AssetExportSession failing([](std::stop_token) { throw std::runtime_error("disk full"); });
    failing.exportAndWait();
    EXPECT_EQ(failing.status(), Status::failed);
    ASSERT_TRUE(failing.error());
    try {
        std::rethrow_exception(failing.error());
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk full");
    }
}

TEST(AssetExportSession, ACancellationFromAnotherThreadEndsTheExportAsCancelled) {
    // However the work answers the stop (returning, throwing the cancellation, failing otherwise), the
    // export counts as cancelled and keeps no error.
    enum class Answer { returns, throwsCancellation, throwsOther };
    for (const Answer answer : {Answer::returns, Answer::throwsCancellation, Answer::throwsOther}) {
        std::atomic<bool> running = false;
        auto session = std::make_shared<AssetExportSession>([&](std::stop_token stop) {
            running = true;
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            if (answer == Answer::throwsCancellation)
                throw platform::CancellationError();
            if (answer == Answer::throwsOther)
                throw std::runtime_error("interrupted write");
        });
        AssetExportCancellation cancellation;
        cancellation.setSession(session);

        // The waiting task's cancellation handler: a stop callback that runs on the cancelling thread.
        std::stop_source task;
        const std::stop_callback handler(task.get_token(), [&] { cancellation.cancel(); });
        std::thread canceller([&] {
            while (!running)
                std::this_thread::sleep_for(1ms);
            task.request_stop();
        });
        session->exportAndWait();
        canceller.join();
        EXPECT_EQ(session->status(), Status::cancelled) << static_cast<int>(answer);
        EXPECT_FALSE(session->error()) << static_cast<int>(answer);
    }
}

TEST(AssetExportSession, CancelledBeforeItBeganRunsNothing) {
    bool ran = false;
    auto session = std::make_shared<AssetExportSession>([&](std::stop_token) { ran = true; });
    AssetExportCancellation cancellation;
    cancellation.cancel(); // nothing held yet: nothing happens
    cancellation.setSession(session);
    cancellation.cancel();
    session->exportAndWait();
    EXPECT_FALSE(ran);
    EXPECT_EQ(session->status(), Status::cancelled);
}

// What a program that ends while an export runs relies on: once cancelAndWait returns, nothing of the work
// runs any more; an export not begun never begins.
TEST(AssetExportSession, CancelAndWaitReturnsOnceTheWorkHasEnded) {
    std::atomic<bool> running = false;
    std::atomic<bool> ended = false;
    AssetExportSession session([&](std::stop_token stop) {
        running = true;
        while (!stop.stop_requested())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms); // the last block, written after the request
        ended = true;
    });
    std::thread exporting([&] { session.exportAndWait(); });
    while (!running)
        std::this_thread::sleep_for(1ms);
    session.cancelAndWait();
    EXPECT_TRUE(ended);
    EXPECT_EQ(session.status(), Status::cancelled);
    exporting.join();

    bool ran = false;
    AssetExportSession notBegun([&](std::stop_token) { ran = true; });
    notBegun.cancelAndWait();
    notBegun.exportAndWait();
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace vellorquin
