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
        {"one thread", 1000, 10, 1, {{0, 1000}}},
        {"no threads asked for runs once", 1000, 10, 0, {{0, 1000}}},
        {"as many blocks as whole minimums", 25, 10, 4, {{0, 13}, {13, 25}}},
        {"at most one block a thread", 1000, 10, 3, {{0, 334}, {334, 668}, {668, 1000}}},
        {"an uneven last block", 10, 1, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {"a minimum of 0 counts as 1", 3, 0, 8, {{0, 1}, {1, 2}, {2, 3}}},
        {"no empty block at the end", 5, 1, 4, {{0, 2}, {2, 4}, {4, 5}}},
        {"a last block below the minimum", 31, 10, 4, {{0, 11}, {11, 22}, {22, 31}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blocksOf(c.count, c.minimum, c.threads), c.expected) << c.what;
}

TEST(ParallelBlocks, RunsTheFirstBlockOnTheCallingThreadAndTheRestBesideIt) {
    const auto caller = std::this_thread::get_id();
    std::vector<std::thread::id> ran(4);
    runInBlocks(4, 1, 4, [&](std::size_t begin, std::size_t) { ran[begin] = std::this_thread::get_id(); });
    EXPECT_EQ(ran[0], caller);
    for (std::size_t block = 1; block < ran.size(); ++block)
        EXPECT_NE(ran[block], caller) << block;
}

TEST(ParallelBlocks, RethrowsTheFirstFailureAfterEveryBlockEnded) {
    std::vector<int> finished(4, 0);
    try {
        runInBlocks(4, 1, 4, [&](std::size_t begin, std::size_t) {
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
