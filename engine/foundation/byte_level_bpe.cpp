#include "engine/foundation/byte_level_bpe.h"

#include "engine/foundation/corvenna_error.h"

#include <queue>
#include <utility>

namespace corvenna {

const std::array<std::string, 256>& byteLevelSymbolTable() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> symbols;
        char32_t next = 0x100;
        for (int byte = 0; byte < 256; ++byte) {
            const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
            platform::unicode::appendScalar(symbols[static_cast<std::size_t>(byte)],
                                            printable ? static_cast<char32_t>(byte) : next++);
        }
        return symbols;
    }();
    return table;
}

std::vector<std::string> byteLevelSymbols(std::string_view piece) {
    const auto& table = byteLevelSymbolTable();
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    for (const char byte : piece)
        symbols.push_back(table[static_cast<unsigned char>(byte)]);
    return symbols;
}

namespace {

// A candidate join of two adjacent symbols, valid while both still hold what they held when it was made.
struct Candidate {
    std::int64_t rank;
    std::size_t left;
    std::size_t right;
    std::uint32_t leftVersion;
    std::uint32_t rightVersion;
};

// Lowest rank first, then the leftmost: symbols keep their order, so the index a symbol started at orders
// the live symbols as their current positions do.
struct LaterFirst {
    bool operator()(const Candidate& a, const Candidate& b) const {
        return a.rank != b.rank ? a.rank > b.rank : a.left > b.left;
    }
};

} // namespace

std::vector<std::string> mergeByRank(std::vector<std::string> symbols, const BpeMergeRanks& ranks) {
    const std::size_t count = symbols.size();
    if (count < 2 || ranks.empty())
        return symbols;
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> previous(count), next(count);
    std::vector<std::uint32_t> version(count, 0);
    std::vector<bool> alive(count, true);
    for (std::size_t i = 0; i < count; ++i) {
        previous[i] = i == 0 ? none : i - 1;
        next[i] = i + 1 == count ? none : i + 1;
    }
    std::priority_queue<Candidate, std::vector<Candidate>, LaterFirst> queue;
    std::string key;
    const auto consider = [&](std::size_t left, std::size_t right) {
        if (left == none || right == none)
            return;
        key.assign(symbols[left]);
        key += ' ';
        key += symbols[right];
        const auto found = ranks.find(key);
        if (found != ranks.end())
            queue.push({found->second, left, right, version[left], version[right]});
    };
    for (std::size_t i = 0; i + 1 < count; ++i)
        consider(i, i + 1);
    while (!queue.empty()) {
        const Candidate best = queue.top();
        queue.pop();
        if (!alive[best.left] || !alive[best.right] || next[best.left] != best.right ||
            version[best.left] != best.leftVersion || version[best.right] != best.rightVersion)
            continue;
        symbols[best.left] += symbols[best.right];
        symbols[best.right].clear();
        alive[best.right] = false;
        ++version[best.left];
        next[best.left] = next[best.right];
        if (next[best.right] != none)
            previous[next[best.right]] = best.left;
        consider(previous[best.left], best.left);
        consider(best.left, next[best.left]);
    }
    std::vector<std::string> merged;
    for (std::size_t i = 0; i != none; i = next[i])
        merged.push_back(std::move(symbols[i]));
    return merged;
}

ByteLevelBpe::ByteLevelBpe(BpeVocabulary vocabulary, BpeMergeRanks mergeRanks, std::string_view splitPattern)
    : vocabulary_(std::move(vocabulary)), mergeRanks_(std::move(mergeRanks)), split_(splitPattern) {
    if (!split_.valid())
        throw Error("The split pattern does not compile: " + std::string(splitPattern));
}

std::vector<std::string> ByteLevelBpe::pieces(std::string_view text) const {
    return split_.matches(text);
}

std::vector<std::int64_t> ByteLevelBpe::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    for (const std::string& piece : pieces(text)) {
        for (const std::string& symbol : mergeByRank(byteLevelSymbols(piece), mergeRanks_)) {
            const auto found = vocabulary_.find(symbol);
            if (found != vocabulary_.end())
                ids.push_back(found->second);
        }
    }
    return ids;
}

} // namespace corvenna
