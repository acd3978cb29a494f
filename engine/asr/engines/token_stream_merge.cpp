#include "engine/asr/engines/token_stream_merge.h"

#include <algorithm>

namespace corvenna {

std::vector<int> mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                   std::size_t windowTokens, std::size_t minMatch) {
    if (prefix.empty())
        return {suffix.begin(), suffix.end()};
    if (suffix.empty())
        return {prefix.begin(), prefix.end()};
    const std::span<const int> tail = prefix.subspan(prefix.size() - std::min(windowTokens, prefix.size()));
    const std::span<const int> head = suffix.first(std::min(windowTokens, suffix.size()));
    // One row of run lengths per tail position: run[j + 1] is the run ending at tail[i] and head[j].
    std::vector<std::size_t> previous(head.size() + 1, 0), current(head.size() + 1, 0);
    std::size_t best = 0, headEnd = 0;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        for (std::size_t j = 0; j < head.size(); ++j) {
            current[j + 1] = tail[i] == head[j] ? previous[j] + 1 : 0;
            if (current[j + 1] > best) {
                best = current[j + 1];
                headEnd = j + 1;
            }
        }
        std::swap(previous, current);
    }
    std::vector<int> merged(prefix.begin(), prefix.end());
    const std::size_t skip = best >= minMatch ? headEnd : 0;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(skip), suffix.end());
    return merged;
}

} // namespace corvenna
