#pragma once

#include <cstddef>
#include <functional>

namespace corvenna {

// The threads the engines give independent host work between model predictions (noise draws, greedy choices
// over long logits): as many as this process may run on, at most four.
unsigned hostWorkThreads();

// Runs work(begin, end) over [0, count) split into contiguous blocks of nearly equal size, none empty: at
// most four for each of the `threads` and no more than count / minimumBlock (so one block when there are
// fewer items than twice the minimum). The calling thread and up to threads - 1 threads of their own take the
// blocks one at a time until none is left, so a thread that starts late leaves its share to the others;
// returns when every block is done. Blocks must touch disjoint data. When a block throws, the others still
// run and the first exception (in block order) is rethrown at the end. Nothing runs for a count of 0.
void runInBlocks(std::size_t count, std::size_t minimumBlock, unsigned threads,
                 const std::function<void(std::size_t begin, std::size_t end)>& work);

} // namespace corvenna
