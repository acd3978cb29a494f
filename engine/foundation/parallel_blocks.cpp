#include "engine/foundation/parallel_blocks.h"

#include "platform/host.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace corvenna {

unsigned hostWorkThreads() {
    return std::min(4u, platform::host::usableProcessorCount());
}

void runInBlocks(std::size_t count, std::size_t minimumBlock, unsigned threads,
                 const std::function<void(std::size_t begin, std::size_t end)>& work) {
    if (count == 0)
        return;
    // Four blocks a thread at most, so that when a thread starts late (a busy machine) the others, the
    // calling thread among them, take its share instead of waiting for it.
    const std::size_t helpers = std::max(threads, 1u);
    const std::size_t wanted =
        std::clamp<std::size_t>(count / std::max<std::size_t>(minimumBlock, 1), 1, 4 * helpers);
    const std::size_t size = (count + wanted - 1) / wanted;
    const std::size_t blocks = (count + size - 1) / size; // no empty block at the end
    if (blocks == 1) {
        work(0, count);
        return;
    }
    std::vector<std::exception_ptr> failures(blocks);
    std::atomic<std::size_t> next{0};
    const auto take = [&] {
        for (std::size_t block = next++; block < blocks; block = next++) {
            try {
                const std::size_t begin = block * size;
                work(begin, std::min(count, begin + size));
            } catch (...) {
                failures[block] = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        const std::size_t started = std::min(helpers, blocks) - 1;
        workers.reserve(started);
        for (std::size_t worker = 0; worker < started; ++worker)
            workers.emplace_back(take);
        take();
    }
    for (const auto& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

} // namespace corvenna
