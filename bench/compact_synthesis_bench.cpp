// The compact synthesis engines' shared parts: the byte-level BPE merge of one long word (a word of n letters
// takes O(n log n) lookups; the plain loop that scans every pair per join grows with the square), beside that
// plain loop for comparison.

#include "engine/foundation/byte_level_bpe.h"

#include <benchmark/benchmark.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using corvenna::BpeMergeRanks;

// Merges over three letters and the symbols earlier merges made, like a real merge table's first entries.
BpeMergeRanks mergeTable() {
    std::mt19937 random(7);
    std::vector<std::string> known = {"a", "b", "c"};
    BpeMergeRanks ranks;
    for (std::int64_t rank = 0; rank < 200; ++rank) {
        const std::string left = known[random() % known.size()];
        const std::string right = known[random() % known.size()];
        if (ranks.emplace(left + " " + right, rank).second)
            known.push_back(left + right);
    }
    return ranks;
}

std::vector<std::string> randomWord(std::size_t length) {
    std::mt19937 random(11);
    std::vector<std::string> word;
    for (std::size_t i = 0; i < length; ++i)
        word.emplace_back(1, static_cast<char>('a' + random() % 3));
    return word;
}

std::vector<std::string> mergeOnePairPerPass(std::vector<std::string> word, const BpeMergeRanks& ranks) {
    while (word.size() >= 2) {
        std::optional<std::int64_t> bestRank;
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < word.size(); ++i) {
            const auto found = ranks.find(word[i] + " " + word[i + 1]);
            if (found != ranks.end() && (!bestRank || found->second < *bestRank)) {
                bestRank = found->second;
                bestAt = i;
            }
        }
        if (!bestRank)
            break;
        word[bestAt] += word[bestAt + 1];
        word.erase(word.begin() + static_cast<std::ptrdiff_t>(bestAt) + 1);
    }
    return word;
}

void BpeMergeLongWord(benchmark::State& state) {
    const BpeMergeRanks ranks = mergeTable();
    const auto word = randomWord(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(corvenna::mergeByRank(word, ranks));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BpeMergeLongWord)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oNLogN);

void BpeMergeLongWordPlainLoop(benchmark::State& state) {
    const BpeMergeRanks ranks = mergeTable();
    const auto word = randomWord(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(mergeOnePairPerPass(word, ranks));
}
BENCHMARK(BpeMergeLongWordPlainLoop)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMillisecond);

} // namespace
