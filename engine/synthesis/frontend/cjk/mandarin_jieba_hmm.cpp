#include "engine/synthesis/frontend/cjk/mandarin_jieba_hmm.h"

#include "engine/synthesis/frontend/cjk/jieba_hmm_state.h"
#include "platform/unicode.h"

#include <array>
#include <limits>

namespace corvenna {
namespace {

constexpr int B = static_cast<int>(JiebaHmmState::begin);
constexpr int M = static_cast<int>(JiebaHmmState::middle);
constexpr int E = static_cast<int>(JiebaHmmState::end);
constexpr int S = static_cast<int>(JiebaHmmState::single);

// The states that may precede each state, in the order they are tried (the first wins a tie).
constexpr std::array<std::array<int, 2>, 4> allowedPredecessors{{{E, S}, {M, B}, {B, M}, {S, E}}};

} // namespace

std::vector<std::string_view> MandarinJiebaHmm::segment(std::string_view text) const {
    const std::vector<std::string_view> characters = platform::unicode::characters(text);
    const std::size_t n = characters.size();
    if (n <= 1)
        return characters;
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    const MandarinJiebaHmmTables::Row unknown{
        MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb,
        MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb};
    const auto emission = [&](std::string_view character) -> const MandarinJiebaHmmTables::Row& {
        const auto* row = tables_.emission(character);
        return row ? *row : unknown;
    };
    const auto& start = tables_.start();
    const auto& trans = tables_.trans();

    // Scores and back-pointers, n rows of 4.
    std::vector<std::array<double, 4>> v(n, {minusInfinity, minusInfinity, minusInfinity, minusInfinity});
    std::vector<std::array<unsigned char, 4>> back(n, {0, 0, 0, 0});
    const auto& first = emission(characters[0]);
    v[0][B] = start[B] + first[B];
    v[0][S] = start[S] + first[S];
    for (std::size_t t = 1; t < n; ++t) {
        const auto& e = emission(characters[t]);
        for (int j = 0; j < 4; ++j) {
            int best = allowedPredecessors[j][0];
            double bestScore = minusInfinity;
            for (int p : allowedPredecessors[j]) {
                const double candidate = e[j] + (v[t - 1][p] + trans[p][j]);
                if (candidate > bestScore) {
                    bestScore = candidate;
                    best = p;
                }
            }
            v[t][j] = bestScore;
            back[t][j] = static_cast<unsigned char>(best);
        }
    }
    // Single wins when greater or when the two cannot be ordered; an exact tie ends in a word.
    const double endScore = v[n - 1][E];
    const double singleScore = v[n - 1][S];
    int state = (singleScore > endScore || !(singleScore <= endScore)) ? S : E;
    std::vector<unsigned char> tags(n);
    tags[n - 1] = static_cast<unsigned char>(state);
    for (std::size_t t = n - 1; t >= 1; --t) {
        state = back[t][state];
        tags[t - 1] = static_cast<unsigned char>(state);
    }

    std::vector<std::string_view> words;
    std::size_t wordStart = 0;
    const auto emit = [&](std::size_t from, std::size_t through) {
        const char* begin = characters[from].data();
        const char* end = characters[through].data() + characters[through].size();
        words.emplace_back(begin, static_cast<std::size_t>(end - begin));
    };
    for (std::size_t t = 0; t < n; ++t) {
        if (tags[t] == E) {
            emit(wordStart, t);
            wordStart = t + 1;
        } else if (tags[t] == S) {
            emit(t, t);
            wordStart = t + 1;
        }
    }
    if (wordStart < n)
        emit(wordStart, n - 1);
    return words;
}

} // namespace corvenna
