#include "engine/asr/vocabulary/ctc_dp_algorithm.h"

#include "engine/asr/vocabulary/context_biasing_constants.h"

#include <algorithm>
#include <limits>

namespace corvenna {
namespace {

constexpr float U = CtcDPAlgorithm::unreachable;
constexpr float kUnreachableBound = U / 2;

enum class Symbol { token, blank, wildcard };

struct State {
    Symbol symbol;
    std::int64_t token = 0;
};

// [blank, x1, blank, x2, ..., blank, xN, blank]
std::vector<State> expandedSequence(std::span<const std::int64_t> tokens) {
    std::vector<State> states{{Symbol::blank}};
    for (const std::int64_t token : tokens) {
        states.push_back(token == ContextBiasingConstants::wildcardTokenId ? State{Symbol::wildcard}
                                                                           : State{Symbol::token, token});
        states.push_back({Symbol::blank});
    }
    return states;
}

bool skipAllowed(const std::vector<State>& states, std::size_t s) {
    if (s < 2 || states[s].symbol == Symbol::blank) // never into state 1 nor into a blank
        return false;
    const State& before = states[s - 2];
    if (states[s].symbol == Symbol::token)
        return !(before.symbol == Symbol::token && before.token == states[s].token);
    return before.symbol != Symbol::wildcard;
}

// One row of the per-state tables.
struct Row {
    std::vector<float> alpha;
    std::vector<std::int64_t> start;
    std::vector<std::int64_t> last;

    explicit Row(std::size_t size) : alpha(size, U), start(size, 0), last(size, 0) {}
};

// Runs the keyword's states over the rows and hands every table row t = 0...T to project(t, row).
template <class Project>
void runStates(std::span<const std::vector<float>> logProbs, std::span<const std::int64_t> tokens,
               std::int64_t blankId, Project project) {
    const auto states = expandedSequence(tokens);
    const std::size_t S = states.size();
    Row previous(S);
    Row current(S);
    previous.alpha[0] = 0;
    previous.start[0] = 0;
    project(0, previous);
    for (std::size_t j = 1; j <= logProbs.size(); ++j) {
        const auto& row = logProbs[j - 1];
        const auto width = static_cast<std::int64_t>(row.size());
        const auto at = [&](std::int64_t column) {
            return readLogProb(row[static_cast<std::size_t>(column)]);
        };
        current.alpha[0] = 0;
        current.start[0] = static_cast<std::int64_t>(j);
        current.last[0] = 0;
        for (std::size_t s = 1; s < S; ++s) {
            float emission = 0;
            switch (states[s].symbol) {
            case Symbol::blank:
                emission = blankId >= 0 && blankId < width ? at(blankId) : 0.0f;
                break;
            case Symbol::wildcard:
                emission = 0;
                break;
            case Symbol::token:
                emission = states[s].token >= 0 && states[s].token < width ? at(states[s].token) : U;
                break;
            }
            const float advance = previous.alpha[s - 1];
            const float stay = previous.alpha[s];
            const float skip = skipAllowed(states, s) ? previous.alpha[s - 2] : U;
            std::size_t source = s;
            float chosen = stay;
            if (!(advance > stay)) {
                if (stay < skip) {
                    source = s - 2;
                    chosen = skip;
                }
            } else if (advance < skip) {
                source = s - 2;
                chosen = skip;
            } else {
                source = s - 1;
                chosen = advance;
            }
            if (chosen <= kUnreachableBound) {
                current.alpha[s] = U;
                current.start[s] = 0;
                current.last[s] = 0;
                continue;
            }
            current.alpha[s] = emission + chosen;
            current.start[s] =
                (s == 1 && source == 0) ? static_cast<std::int64_t>(j) - 1 : previous.start[source];
            current.last[s] =
                states[s].symbol == Symbol::blank ? previous.last[source] : static_cast<std::int64_t>(j);
        }
        project(j, current);
        std::swap(previous, current);
    }
}

// Keyword position i of a row: from its symbol state, or from the blank after it when that scores higher.
struct Projected {
    float score;
    std::int64_t start;
    std::int64_t last;
};

Projected projectPosition(const Row& row, std::size_t i) {
    const std::size_t u = 2 * i - 1;
    const std::size_t b = 2 * i;
    const std::size_t from = row.alpha[b] <= row.alpha[u] ? u : b;
    return {row.alpha[from], row.start[from], row.last[from]};
}

// dp, backtrack and lastMatch of the last keyword position, one entry per table row.
std::vector<Projected> lastColumn(std::span<const std::vector<float>> logProbs,
                                  std::span<const std::int64_t> tokens, std::int64_t blankId) {
    std::vector<Projected> column(logProbs.size() + 1);
    runStates(logProbs, tokens, blankId,
              [&](std::size_t t, const Row& row) { column[t] = projectPosition(row, tokens.size()); });
    return column;
}

} // namespace

std::int64_t CtcDPAlgorithm::nonWildcardCount(std::span<const std::int64_t> keywordTokens) {
    return static_cast<std::int64_t>(
        std::count_if(keywordTokens.begin(), keywordTokens.end(),
                      [](std::int64_t id) { return id != ContextBiasingConstants::wildcardTokenId; }));
}

CtcDPAlgorithm::Tables CtcDPAlgorithm::fillDPTable(std::span<const std::vector<float>> logProbs,
                                                   std::span<const std::int64_t> keywordTokens,
                                                   std::int64_t blankId) {
    const std::size_t T = logProbs.size();
    const std::size_t N = keywordTokens.size();
    Tables tables{std::vector<std::vector<float>>(T + 1, std::vector<float>(N + 1, U)),
                  std::vector<std::vector<std::int64_t>>(T + 1, std::vector<std::int64_t>(N + 1, 0)),
                  std::vector<std::vector<std::int64_t>>(T + 1, std::vector<std::int64_t>(N + 1, 0))};
    for (auto& row : tables.dp)
        row[0] = 0;
    if (N == 0)
        return tables;
    runStates(logProbs, keywordTokens, blankId, [&](std::size_t t, const Row& row) {
        for (std::size_t i = 1; i <= N; ++i) {
            const auto projected = projectPosition(row, i);
            tables.dp[t][i] = projected.score;
            tables.backtrack[t][i] = projected.start;
            tables.lastMatch[t][i] = projected.last;
        }
    });
    return tables;
}

std::vector<CtcDPAlgorithm::Match>
CtcDPAlgorithm::ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                    std::span<const std::int64_t> keywordTokens, float minScore,
                                    bool mergeOverlap, std::int64_t blankId) {
    const std::size_t T = logProbs.size();
    const std::size_t N = keywordTokens.size();
    if (N == 0 || T == 0 || T < N)
        return {};
    const auto column = lastColumn(logProbs, keywordTokens, blankId);
    const auto count = nonWildcardCount(keywordTokens);
    const float divisor = count > 0 ? static_cast<float>(count) : 1.0f;
    const auto scoreAt = [&](std::size_t t) { return column[t].score / divisor; };

    std::vector<Match> matches;
    for (std::size_t t = N; t <= T; ++t) {
        const float e = scoreAt(t);
        const float p = t > N ? scoreAt(t - 1) : U;
        const float q = t < T ? scoreAt(t + 1) : U;
        if (p <= e && q < e && e >= minScore)
            matches.push_back({e, column[t].start, column[t].last});
    }
    if (matches.empty()) {
        std::size_t bestRow = 0;
        float best = U;
        for (std::size_t t = N; t <= T; ++t) {
            if (scoreAt(t) > best) {
                best = scoreAt(t);
                bestRow = t;
            }
        }
        if (best >= minScore)
            matches.push_back({best, column[bestRow].start, column[bestRow].last});
    }
    if (!mergeOverlap)
        return matches;

    std::stable_sort(matches.begin(), matches.end(),
                     [](const Match& a, const Match& b) { return a.startFrame < b.startFrame; });
    std::vector<Match> merged;
    for (const Match& match : matches) {
        if (!merged.empty() && merged.back().endFrame >= match.startFrame) {
            Match& last = merged.back();
            const bool higher = match.score > last.score;
            last = {std::max(last.score, match.score), higher ? match.startFrame : last.startFrame,
                    std::max(last.endFrame, match.endFrame)};
        } else {
            merged.push_back(match);
        }
    }
    return merged;
}

CtcDPAlgorithm::Match CtcDPAlgorithm::ctcWordSpotConstrained(std::span<const std::vector<float>> logProbs,
                                                             std::span<const std::int64_t> keywordTokens,
                                                             std::int64_t searchStartFrame,
                                                             std::int64_t searchEndFrame,
                                                             std::int64_t blankId) {
    const auto T = static_cast<std::int64_t>(logProbs.size());
    const std::int64_t s = std::max<std::int64_t>(0, searchStartFrame);
    const std::int64_t e = std::min(T, searchEndFrame);
    const auto N = static_cast<std::int64_t>(keywordTokens.size());
    constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
    if (N == 0 || e <= s || e - s < N)
        return {negativeInfinity, s, s};
    const auto column =
        lastColumn(logProbs.subspan(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s)),
                   keywordTokens, blankId);
    std::size_t bestRow = 0;
    float best = U;
    for (std::size_t t = static_cast<std::size_t>(N); t < column.size(); ++t) {
        if (column[t].score > best) {
            best = column[t].score;
            bestRow = t;
        }
    }
    const auto count = nonWildcardCount(keywordTokens);
    const float score = count > 0 ? best / static_cast<float>(count) : best;
    return {score, s + column[bestRow].start, s + column[bestRow].last};
}

} // namespace corvenna
