#include "engine/models/progress_reporter.h"
#include "testing/download_progress_recorder.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

using testing_support::DownloadProgressRecorder;

TEST(ProgressReporter, WithoutHandlerThereAreNoCallbacks) {
    ProgressReporter reporter{nullptr, 0.5};
    EXPECT_FALSE(reporter.liveBytesCallback(0, 100, 0, 1));
    ConcurrentProgress aggregate(reporter, 100, 1);
    EXPECT_FALSE(aggregate.liveBytesCallback(0));
}

TEST(ProgressReporter, FollowsTheBytesWithTheWeight) {
    DownloadProgressRecorder recorder;
    ProgressReporter reporter{recorder.handler(), 0.5};
    auto callback = reporter.liveBytesCallback(100, 300, 1, 3);
    callback(50, -1);
    callback(0, -1); // a restart drops the fraction with it
    callback(500, -1);
    ASSERT_EQ(recorder.reports.size(), 3u);
    EXPECT_DOUBLE_EQ(recorder.reports[0].fractionCompleted, 0.25);
    EXPECT_EQ(recorder.reports[0].phase, DownloadPhase::downloading(1, 3));
    EXPECT_DOUBLE_EQ(recorder.reports[1].fractionCompleted, 0.5 * 100 / 300);
    EXPECT_DOUBLE_EQ(recorder.reports[2].fractionCompleted, 0.5);

    DownloadProgressRecorder single;
    ProgressReporter{single.handler(), 0.5}.liveBytesCallback(0, 10, 0, 1)(10, 10);
    EXPECT_DOUBLE_EQ(single.reports.at(0).fractionCompleted, 0.5);

    DownloadProgressRecorder unknown;
    ProgressReporter{unknown.handler(), 1}.liveBytesCallback(0, 0, 0, 2)(10, -1);
    EXPECT_TRUE(unknown.reports.empty());
}

TEST(ConcurrentProgress, AggregatesFilesInFlight) {
    DownloadProgressRecorder recorder;
    ConcurrentProgress aggregate({recorder.handler(), 1.0}, 200, 2);
    auto first = aggregate.liveBytesCallback(0);
    auto second = aggregate.liveBytesCallback(1);
    first(50, 100);
    second(30, 100);
    EXPECT_DOUBLE_EQ(recorder.reports.back().fractionCompleted, 0.4);
    EXPECT_EQ(aggregate.completeFile(0, 100), 1);
    EXPECT_DOUBLE_EQ(recorder.reports.back().fractionCompleted, 0.65);
    EXPECT_EQ(recorder.reports.back().phase, DownloadPhase::downloading(1, 2));
}

TEST(ConcurrentProgress, NeverDecreasesWhenAFileRestarts) {
    DownloadProgressRecorder recorder;
    ConcurrentProgress aggregate({recorder.handler(), 1.0}, 100, 1);
    auto callback = aggregate.liveBytesCallback(0);
    callback(50, 100);
    callback(0, 100);
    callback(40, 100);
    callback(60, 100);
    callback(150, 100); // more bytes than listed: capped
    std::vector<double> fractions;
    for (const auto& report : recorder.reports)
        fractions.push_back(report.fractionCompleted);
    EXPECT_EQ(fractions, (std::vector<double>{0.5, 0.5, 0.5, 0.6, 1.0}));
}

TEST(ConcurrentProgress, UnknownSizesAndEmptyJobs) {
    DownloadProgressRecorder unknown;
    ConcurrentProgress bySize({unknown.handler(), 1.0}, 0, 4);
    bySize.liveBytesCallback(0)(10, -1);
    EXPECT_TRUE(unknown.reports.empty());
    bySize.completeFile(0, -5);
    EXPECT_DOUBLE_EQ(unknown.reports.back().fractionCompleted, 0.25);

    DownloadProgressRecorder empty;
    ConcurrentProgress none({empty.handler(), 0.5}, 0, 0);
    none.completeFile(0, 0);
    EXPECT_DOUBLE_EQ(empty.reports.back().fractionCompleted, 0.5);
}

TEST(ConcurrentProgress, ReportsInOrderFromManyThreads) {
    DownloadProgressRecorder recorder;
    ConcurrentProgress aggregate({recorder.handler(), 1.0}, 4000, 4);
    std::vector<std::thread> threads;
    for (int file = 0; file < 4; ++file) {
        threads.emplace_back([&, file] {
            auto callback = aggregate.liveBytesCallback(file);
            for (int bytes = 0; bytes <= 1000; bytes += 10)
                callback(bytes, 1000);
            aggregate.completeFile(file, 1000);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 1; i < recorder.reports.size(); ++i)
        ASSERT_GE(recorder.reports[i].fractionCompleted, recorder.reports[i - 1].fractionCompleted);
    EXPECT_DOUBLE_EQ(recorder.reports.back().fractionCompleted, 1.0);
    EXPECT_EQ(recorder.reports.back().phase, DownloadPhase::downloading(4, 4));
}

} // namespace
} // namespace corvenna
