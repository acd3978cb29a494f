#include "engine/foundation/parallel_blocks.h"

#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace corvenna {
namespace {

// The blocks work(begin, end) was called with, in order of begin.
std::vector<std::pair<std::size_t, std::size_t>> blocksOf(std::size_t count, std::size_t minimum,
                                                          unsigned threads) {
    std::mutex mutex;
    std::set<std::pair<std::size_t, std::size_t>> seen;
    runInBlocks(count, minimum, threads, [&](std::size_t begin, std::size_t end) {
        std::lock_guard lock(mutex);
        seen.emplace(begin, end);
    });
    return {seen.begin(), seen.end()};
}

TEST(ParallelBlocks, SplitsIntoContiguousBlocksOfNearlyEqualSize) {
    using Blocks = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        const char* what;
        std::size_t count;
        std::size_t minimum;
        unsigned threads;
        Blocks expected;
    };
    const Case cases[] = {
        {"nothing", 0, 10, 4, {}},
        {"fewer than the minimum", 9, 10, 4, {{0, 9}}},
        {"fewer than twice the minimum", 19, 10, 4, {{0, 19}}},
        {"no threads asked for counts as one", 20, 10, 0, {{0, 10}, {10, 20}}},
        {"as many blocks as whole minimums", 25, 10, 4, {{0, 13}, {13, 25}}},
        {"at most four blocks a thread",
         1000,
         10,
         2,
         {{0, 125}, {125, 250}, {250, 375}, {375, 500}, {500, 625}, {625, 750}, {750, 875}, {875, 1000}}},
        {"an uneven last block", 10, 1, 1, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {"a minimum of 0 counts as 1", 3, 0, 8, {{0, 1}, {1, 2}, {2, 3}}},
        {"no empty block at the end", 5, 1, 1, {{0, 2}, {2, 4}, {4, 5}}},
        {"a last block below the minimum", 31, 10, 4, {{0, 11}, {11, 22}, {22, 31}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blocksOf(c.count, c.minimum, c.threads), c.expected) << c.what;
}

TEST(ParallelBlocks, RunsEveryBlockOnceOnAtMostTheThreadsAskedFor) {
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<int> runs(64, 0);
    std::set<std::thread::id> threads;
    runInBlocks(64, 1, 4, [&](std::size_t begin, std::size_t end) {
        EXPECT_EQ(end, begin + 4);
        std::lock_guard lock(mutex);
        ++runs[begin];
        threads.insert(std::this_thread::get_id());
    });
    for (std::size_t begin = 0; begin < runs.size(); ++begin)
        EXPECT_EQ(runs[begin], begin % 4 == 0 ? 1 : 0) << begin;
    EXPECT_GE(threads.size(), 1u);
    EXPECT_LE(threads.size(), 4u);
    // One thread: every block on the caller.
    std::set<std::thread::id> alone;
    runInBlocks(64, 1, 1, [&](std::size_t, std::size_t) { alone.insert(std::this_thread::get_id()); });
    EXPECT_EQ(alone, std::set<std::thread::id>{caller});
}

TEST(ParallelBlocks, RethrowsTheFirstFailureAfterEveryBlockEnded) {
    std::vector<int> finished(4, 0);
    try {
        runInBlocks(4, 1, 1, [&](std::size_t begin, std::size_t) {
            finished[begin] = 1;
            if (begin >= 2)
                throw std::runtime_error("block " + std::to_string(begin));
        });
        FAIL() << "no failure came back";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "block 2");
    }
    EXPECT_EQ(finished, (std::vector<int>{1, 1, 1, 1}));
}

TEST(ParallelBlocks, HostWorkTakesOneToFourThreads) {
    EXPECT_GE(hostWorkThreads(), 1u);
    EXPECT_LE(hostWorkThreads(), 4u);
}

} // namespace
} // namespace corvenna
