#include "engine/foundation/parallel_blocks.h"

#include "platform/host.h"

#include <algorithm>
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
    const std::size_t wanted =
        std::clamp<std::size_t>(count / std::max<std::size_t>(minimumBlock, 1), 1, std::max(threads, 1u));
    const std::size_t size = (count + wanted - 1) / wanted;
    const std::size_t blocks = (count + size - 1) / size; // no empty block at the end
    if (blocks == 1) {
        work(0, count);
        return;
    }
    std::vector<std::exception_ptr> failures(blocks);
    const auto run = [&](std::size_t block) {
        try {
            const std::size_t begin = std::min(count, block * size);
            work(begin, std::min(count, begin + size));
        } catch (...) {
            failures[block] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> workers;
        workers.reserve(blocks - 1);
        for (std::size_t block = 1; block < blocks; ++block)
            workers.emplace_back(run, block);
        run(0);
    }
    for (const auto& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

} // namespace corvenna
