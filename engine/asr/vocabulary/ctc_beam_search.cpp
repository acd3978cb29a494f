#include "engine/asr/vocabulary/ctc_beam_search.h"

#include "engine/asr/vocabulary/ctc_greedy_decoder.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace corvenna {
namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();
constexpr std::string_view kWordBoundary = "\u2581";

// Prefixes as nodes of a trie: a node is its parent prefix plus one token, so extending or comparing a
// prefix costs the same at any length. Nodes no beam reaches any more are dropped now and then.
class PrefixTrie {
public:
    static constexpr int root = 0;

    PrefixTrie() { clear(); }

    int child(int parent, std::int64_t token) {
        const auto [found, inserted] =
            children_.try_emplace(key(parent, token), static_cast<int>(parents_.size()));
        if (inserted) {
            parents_.push_back(parent);
            tokens_.push_back(token);
        }
        return found->second;
    }

    std::size_t size() const { return parents_.size(); }

    std::vector<std::int64_t> tokens(int node) const {
        std::vector<std::int64_t> out;
        for (; node != root; node = parents_[static_cast<std::size_t>(node)])
            out.push_back(tokens_[static_cast<std::size_t>(node)]);
        std::reverse(out.begin(), out.end());
        return out;
    }

    // Keeps only the given nodes and their ancestors; rewrites the given ids to the new numbering.
    void compact(std::vector<int*> live) {
        std::vector<char> keep(parents_.size(), 0);
        keep[root] = 1;
        for (const int* node : live) {
            for (int at = *node; !keep[static_cast<std::size_t>(at)];
                 at = parents_[static_cast<std::size_t>(at)])
                keep[static_cast<std::size_t>(at)] = 1;
        }
        // A child is always made after its parent, so one pass in id order renumbers parents first.
        std::vector<int> renumbered(parents_.size(), -1);
        std::vector<int> parents;
        std::vector<std::int64_t> tokens;
        children_.clear();
        for (std::size_t id = 0; id < parents_.size(); ++id) {
            if (!keep[id])
                continue;
            const int newId = static_cast<int>(parents.size());
            renumbered[id] = newId;
            const int parent = id == root ? -1 : renumbered[static_cast<std::size_t>(parents_[id])];
            parents.push_back(parent);
            tokens.push_back(tokens_[id]);
            if (id != root)
                children_.emplace(key(parent, tokens_[id]), newId);
        }
        parents_ = std::move(parents);
        tokens_ = std::move(tokens);
        for (int* node : live)
            *node = renumbered[static_cast<std::size_t>(*node)];
    }

private:
    static std::uint64_t key(int parent, std::int64_t token) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(parent)) << 32) ^
               static_cast<std::uint64_t>(token);
    }
    void clear() {
        parents_.assign(1, -1);
        tokens_.assign(1, -1);
        children_.clear();
    }

    std::vector<int> parents_;
    std::vector<std::int64_t> tokens_;
    std::unordered_map<std::uint64_t, int> children_;
};

struct Hypothesis {
    int node = PrefixTrie::root;
    std::int64_t lastToken = -1;
    float pBlank = kNegativeInfinity;
    float pNonBlank = kNegativeInfinity;
    float lmScore = 0;
    std::string word;
    std::optional<std::string> prevWord;

    float total() const { return logAddExp(pBlank, pNonBlank) + lmScore; }
};

// The hypotheses of one frame in insertion order, at most one per prefix node.
class BeamMap {
public:
    void reset(std::size_t nodeCount) {
        for (const auto& hypothesis : items_)
            slot_[static_cast<std::size_t>(hypothesis.node)] = -1;
        items_.clear();
        if (slot_.size() < nodeCount)
            slot_.resize(nodeCount, -1);
    }
    Hypothesis* find(int node) {
        const int at = slot_[static_cast<std::size_t>(node)];
        return at < 0 ? nullptr : &items_[static_cast<std::size_t>(at)];
    }
    void insert(Hypothesis hypothesis) {
        slot_[static_cast<std::size_t>(hypothesis.node)] = static_cast<int>(items_.size());
        items_.push_back(std::move(hypothesis));
    }
    // Adds both probabilities to an existing hypothesis of the same prefix, or inserts it.
    void merge(Hypothesis hypothesis) {
        if (Hypothesis* existing = find(hypothesis.node)) {
            existing->pBlank = logAddExp(existing->pBlank, hypothesis.pBlank);
            existing->pNonBlank = logAddExp(existing->pNonBlank, hypothesis.pNonBlank);
        } else {
            insert(std::move(hypothesis));
        }
    }
    std::vector<Hypothesis>& items() { return items_; }

private:
    std::vector<Hypothesis> items_;
    std::vector<int> slot_; // node -> index in items_, -1 when absent
};

struct WordStep {
    float lmDelta = 0;
    std::string word;
    std::optional<std::string> prevWord;
};

// The longest word the model knows, in bytes: a longer word is unknown to it whatever its letters, so the
// search keeps words only up to one byte beyond it and a word in progress never grows with the prefix.
std::size_t longestModelWord(const ARPALanguageModel& lm) {
    std::size_t longest = 0;
    for (const auto& [word, entry] : lm.unigrams)
        longest = std::max(longest, word.size());
    for (const auto& [history, words] : lm.bigrams) {
        longest = std::max(longest, history.size());
        for (const auto& [word, entry] : words)
            longest = std::max(longest, word.size());
    }
    return longest;
}

std::string capped(std::string word, std::size_t limit) {
    if (word.size() > limit)
        word.resize(limit);
    return word;
}

WordStep extendWord(const Hypothesis& beam, const std::string& piece, const ARPALanguageModel* lm,
                    const CtcBeamSearchOptions& options, std::size_t wordLimit) {
    if (lm == nullptr)
        return {0.0f, beam.word, beam.prevWord};
    if (!piece.starts_with(kWordBoundary)) {
        if (beam.word.size() >= wordLimit)
            return {0.0f, beam.word, beam.prevWord};
        return {0.0f, capped(beam.word + piece, wordLimit), beam.prevWord};
    }
    WordStep step{0.0f, capped(piece.substr(kWordBoundary.size()), wordLimit), beam.prevWord};
    if (!beam.word.empty()) {
        step.lmDelta = lm->score(beam.word, beam.prevWord) * options.lmWeight + options.wordBonus;
        step.prevWord = beam.word;
    }
    return step;
}

// The ids other than the blank with the highest values, highest first, equal values in id order.
void frameCandidates(const std::vector<float>& row, std::size_t width, std::int64_t blankId, int count,
                     std::vector<std::int64_t>& ids, std::vector<float>& values) {
    values.resize(width);
    for (std::size_t v = 0; v < width; ++v)
        values[v] = readLogProb(row[v]);
    ids.clear();
    for (std::size_t v = 0; v < width; ++v) {
        if (static_cast<std::int64_t>(v) != blankId)
            ids.push_back(static_cast<std::int64_t>(v));
    }
    const auto kept = std::min(ids.size(), static_cast<std::size_t>(std::max(count, 0)));
    const auto better = [&](std::int64_t a, std::int64_t b) {
        const float va = values[static_cast<std::size_t>(a)];
        const float vb = values[static_cast<std::size_t>(b)];
        return va > vb || (va == vb && a < b);
    };
    std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(kept), ids.end(), better);
    ids.resize(kept);
}

} // namespace

float CtcBeam::totalAcoustic() const {
    return logAddExp(pBlank, pNonBlank);
}

std::optional<std::int64_t> CtcBeam::lastToken() const {
    if (prefix.empty())
        return std::nullopt;
    return prefix.back();
}

std::optional<CtcBeam> ctcBeamSearchBest(const CtcLogProbMatrix& logProbs, const CtcVocabulary& vocabulary,
                                         const ARPALanguageModel* lm, const CtcBeamSearchOptions& options) {
    if (logProbs.empty() || logProbs.front().empty())
        return std::nullopt;
    const std::size_t width = logProbs.front().size();
    const std::string emptyPiece;

    PrefixTrie trie;
    std::vector<Hypothesis> beams(1);
    beams[0].pBlank = 0.0f;
    BeamMap next;
    std::vector<std::int64_t> candidates;
    std::vector<float> values;
    std::size_t compactAt = 4096;
    const std::size_t wordLimit = lm != nullptr ? longestModelWord(*lm) + 1 : 0;

    for (const auto& row : logProbs) {
        if (row.size() < width)
            return std::nullopt; // every row must hold the first row's entries
        const float blankScore =
            options.blankId >= 0 && static_cast<std::size_t>(options.blankId) < row.size()
                ? readLogProb(row[static_cast<std::size_t>(options.blankId)])
                : kNegativeInfinity;
        frameCandidates(row, width, options.blankId, options.tokenCandidates, candidates, values);
        next.reset(trie.size() + beams.size() * (candidates.size() + 1));

        for (const Hypothesis& beam : beams) {
            const float acoustic = logAddExp(beam.pBlank, beam.pNonBlank);
            const float stayBlank = acoustic + blankScore;
            if (Hypothesis* existing = next.find(beam.node)) {
                existing->pBlank = logAddExp(existing->pBlank, stayBlank);
            } else {
                Hypothesis blank = beam;
                blank.pBlank = stayBlank;
                blank.pNonBlank = kNegativeInfinity;
                next.insert(std::move(blank));
            }
            for (const std::int64_t c : candidates) {
                const float p = values[static_cast<std::size_t>(c)];
                const auto piece = vocabulary.find(c);
                WordStep step = extendWord(beam, piece == vocabulary.end() ? emptyPiece : piece->second, lm,
                                           options, wordLimit);
                const int extended = trie.child(beam.node, c);
                Hypothesis grown{extended,
                                 c,
                                 kNegativeInfinity,
                                 kNegativeInfinity,
                                 beam.lmScore + step.lmDelta,
                                 std::move(step.word),
                                 std::move(step.prevWord)};
                if (beam.node != PrefixTrie::root && beam.lastToken == c) {
                    Hypothesis same = beam;
                    same.pBlank = kNegativeInfinity;
                    same.pNonBlank = beam.pNonBlank + p;
                    next.merge(std::move(same));
                    grown.pNonBlank = beam.pBlank + p;
                    next.merge(std::move(grown));
                } else if (Hypothesis* existing = next.find(extended)) {
                    existing->pNonBlank = logAddExp(existing->pNonBlank, acoustic + p);
                } else {
                    grown.pNonBlank = acoustic + p;
                    next.insert(std::move(grown));
                }
            }
        }

        auto& items = next.items();
        std::vector<std::size_t> order(items.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::vector<float> totals(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            totals[i] = items[i].total();
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return totals[a] > totals[b]; });
        order.resize(std::min(order.size(), static_cast<std::size_t>(std::max(options.beamWidth, 0))));
        beams.clear();
        for (const std::size_t i : order)
            beams.push_back(std::move(items[i]));

        if (trie.size() > compactAt) {
            std::vector<int*> live;
            for (auto& beam : beams)
                live.push_back(&beam.node);
            next.reset(0);
            trie.compact(live);
            compactAt = std::max<std::size_t>(4096, trie.size() * 4);
        }
    }

    std::optional<CtcBeam> best;
    for (const Hypothesis& beam : beams) {
        float lmScore = beam.lmScore;
        if (lm != nullptr && !beam.word.empty())
            lmScore += lm->score(beam.word, beam.prevWord) * options.lmWeight + options.wordBonus;
        CtcBeam candidate{{}, beam.pBlank, beam.pNonBlank, lmScore, beam.word, beam.prevWord};
        if (!best || candidate.total() > best->total()) {
            candidate.prefix = trie.tokens(beam.node);
            best = std::move(candidate);
        }
    }
    return best;
}

std::string ctcBeamSearch(const CtcLogProbMatrix& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, const CtcBeamSearchOptions& options) {
    const auto best = ctcBeamSearchBest(logProbs, vocabulary, lm, options);
    return best ? decodeCtcTokenIds(best->prefix, vocabulary) : std::string();
}

std::string ctcBeamSearch(const platform::neural::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, const CtcBeamSearchOptions& options) {
    return ctcBeamSearch(ctcMatrixFromArray(logProbs), vocabulary, lm, options);
}

} // namespace corvenna
