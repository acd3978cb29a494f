#include "engine/asr/vocabulary/ctc_beam_search.h"
#include "engine/asr/vocabulary/ctc_greedy_decoder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace corvenna {
namespace {

namespace neural = platform::neural;

const CtcVocabulary kVocabulary{{0, "\u2581he"}, {1, "llo"}, {2, "\u2581world"}, {3, "\u2581"}};

CtcLogProbMatrix logOf(std::vector<std::vector<float>> probabilities) {
    for (auto& row : probabilities) {
        for (auto& value : row)
            value = std::log(value);
    }
    return probabilities;
}

TEST(CtcDecoding, ArrayFormsReadFramesThroughStrides) {
    // Two frames: "llo" then blank.
    auto array = neural::MultiArray::make({1, 2, 5}, neural::ElementType::Float32);
    const float values[] = {-9, 0, -9, -9, -1, -9, -9, -9, -9, 0};
    for (std::int64_t i = 0; i < 10; ++i)
        array->setValue(i, values[i]);
    EXPECT_EQ(ctcGreedyDecode(*array, kVocabulary, 4), "llo");
    const CtcBeamSearchOptions options{
        .beamWidth = 4, .lmWeight = 0, .wordBonus = 0, .blankId = 4, .tokenCandidates = 4};
    EXPECT_EQ(ctcBeamSearch(*array, kVocabulary, nullptr, options), "llo");
    auto flat = neural::MultiArray::make({2, 5}, neural::ElementType::Float32);
    EXPECT_EQ(ctcGreedyDecode(*flat, kVocabulary, 4), "");
}

TEST(CtcBeamSearch, SumsAlignmentsWhereGreedyTakesOnePath) {
    // Token a (id 1) and blank (id 0); greedy sees two blanks, the beam sums P(a) = 0.64 over P("") = 0.36.
    const CtcVocabulary vocabulary{{1, "\u2581a"}};
    const auto matrix = logOf({{0.6f, 0.4f}, {0.6f, 0.4f}});
    EXPECT_EQ(ctcGreedyDecode(matrix, vocabulary, 0), "");
    const CtcBeamSearchOptions options{
        .beamWidth = 4, .lmWeight = 0, .wordBonus = 0, .blankId = 0, .tokenCandidates = 1};
    EXPECT_EQ(ctcBeamSearch(matrix, vocabulary, nullptr, options), "a");
    const auto best = ctcBeamSearchBest(matrix, vocabulary, nullptr, options);
    ASSERT_TRUE(best);
    EXPECT_NEAR(best->total(), std::log(0.64f), 1e-5f);
}

TEST(CtcBeamSearch, DegenerateArguments) {
    const auto matrix = logOf({{0.6f, 0.4f}, {0.6f, 0.4f}});
    const CtcVocabulary vocabulary{{1, "\u2581a"}};
    CtcBeamSearchOptions options{
        .beamWidth = 0, .lmWeight = 0, .wordBonus = 0, .blankId = 0, .tokenCandidates = 1};
    EXPECT_EQ(ctcBeamSearch(matrix, vocabulary, nullptr, options), "");
    options.beamWidth = 4;
    options.tokenCandidates = 0;
    EXPECT_EQ(ctcBeamSearch(matrix, vocabulary, nullptr, options), "");
    options.tokenCandidates = 2;
    EXPECT_EQ(ctcBeamSearch(CtcLogProbMatrix{}, vocabulary, nullptr, options), "");
    EXPECT_EQ(ctcBeamSearch(CtcLogProbMatrix{{}}, vocabulary, nullptr, options), "");
    // A blank outside the columns: every id is a candidate and no blank extension scores.
    options.blankId = 9;
    EXPECT_EQ(ctcBeamSearch(matrix, vocabulary, nullptr, options), "");
    const CtcVocabulary both{{0, "\u2581b"}, {1, "\u2581a"}};
    EXPECT_EQ(ctcBeamSearch(matrix, both, nullptr, options), "b");
}

TEST(CtcBeamSearch, LanguageModelScoresEachWordWhenTheNextOneOpens) {
    // Pieces: 1 "▁x", 2 "▁y"; blank 0. Acoustically "y" is a little likelier, the model prefers "x".
    const CtcVocabulary vocabulary{{1, "\u2581x"}, {2, "\u2581y"}};
    const auto matrix = logOf({{0.02f, 0.48f, 0.5f}});
    ARPALanguageModel lm;
    lm.unigrams["x"] = {-1.0f, 0.0f};
    lm.unigrams["y"] = {-5.0f, 0.0f};
    CtcBeamSearchOptions options{
        .beamWidth = 8, .lmWeight = 0.5f, .wordBonus = 0.25f, .blankId = 0, .tokenCandidates = 2};
    EXPECT_EQ(ctcBeamSearch(matrix, vocabulary, nullptr, options), "y");
    EXPECT_EQ(ctcBeamSearch(matrix, vocabulary, &lm, options), "x");
    const auto best = ctcBeamSearchBest(matrix, vocabulary, &lm, options);
    ASSERT_TRUE(best);
    EXPECT_NEAR(best->lmScore, -1.0f * 0.5f + 0.25f, 1e-6f);
    // A word the model does not know costs the unknown log-probability.
    lm.unigrams.erase("x");
    const auto unknown = ctcBeamSearchBest(matrix, vocabulary, &lm, options);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(decodeCtcTokenIds(unknown->prefix, vocabulary), "y");
    EXPECT_NEAR(unknown->lmScore, -5.0f * 0.5f + 0.25f, 1e-6f);
}

// The language-model contribution of a whole collapsed sequence, words scored at their ends.
float sequenceLmScore(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary,
                      const ARPALanguageModel* lm, const CtcBeamSearchOptions& options) {
    if (lm == nullptr)
        return 0.0f;
    float score = 0;
    std::string word;
    std::optional<std::string> previous;
    const auto close = [&] {
        if (!word.empty()) {
            score += lm->score(word, previous) * options.lmWeight + options.wordBonus;
            previous = word;
        }
    };
    for (const auto id : ids) {
        const auto& piece = vocabulary.at(id);
        if (piece.starts_with("\u2581")) {
            close();
            word = piece.substr(3);
        } else {
            word += piece;
        }
    }
    close();
    return score;
}

// ln Σ over every alignment of each collapsed sequence, plus its language-model score.
std::map<std::vector<std::int64_t>, float> bruteForce(const CtcLogProbMatrix& matrix,
                                                      const CtcVocabulary& vocabulary,
                                                      const ARPALanguageModel* lm,
                                                      const CtcBeamSearchOptions& options) {
    const std::size_t width = matrix[0].size();
    std::map<std::vector<std::int64_t>, double> sums;
    std::vector<std::size_t> path(matrix.size(), 0);
    while (true) {
        double logP = 0;
        std::vector<std::int64_t> collapsed;
        std::int64_t previous = -1;
        for (std::size_t t = 0; t < matrix.size(); ++t) {
            const auto id = static_cast<std::int64_t>(path[t]);
            logP += matrix[t][path[t]];
            if (id != options.blankId && id != previous)
                collapsed.push_back(id);
            previous = id;
        }
        sums[collapsed] += std::exp(logP);
        std::size_t t = 0;
        while (t < path.size() && ++path[t] == width)
            path[t++] = 0;
        if (t == path.size())
            break;
    }
    std::map<std::vector<std::int64_t>, float> totals;
    for (const auto& [ids, sum] : sums)
        totals[ids] = static_cast<float>(std::log(sum)) + sequenceLmScore(ids, vocabulary, lm, options);
    return totals;
}

TEST(CtcBeamSearch, AgreesWithBruteForceOnRandomTinyMatrices) {
    // Three pieces and a blank (id 3); two start words.
    const CtcVocabulary vocabulary{{0, "\u2581a"}, {1, "b"}, {2, "\u2581c"}};
    ARPALanguageModel lm;
    lm.unigrams["a"] = {-0.7f, -0.3f};
    lm.unigrams["ab"] = {-2.1f, -0.2f};
    lm.unigrams["c"] = {-1.2f, 0.0f};
    lm.bigrams["a"]["c"] = {-0.1f, 0.0f};
    lm.bigrams["c"]["abb"] = {-0.5f, 0.0f};
    std::mt19937 random(20261213);
    std::uniform_real_distribution<float> logit(-3.0f, 3.0f);
    int agreed = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const std::size_t frames = 1 + static_cast<std::size_t>(trial % 6);
        CtcLogProbMatrix matrix(frames, std::vector<float>(4));
        for (auto& row : matrix) {
            float sum = 0;
            for (auto& value : row) {
                value = std::exp(logit(random));
                sum += value;
            }
            for (auto& value : row)
                value = std::log(value / sum);
        }
        const ARPALanguageModel* model = trial % 2 == 0 ? nullptr : &lm;
        const CtcBeamSearchOptions exhaustive{
            .beamWidth = 100000, .lmWeight = 0.8f, .wordBonus = 0.3f, .blankId = 3, .tokenCandidates = 3};
        const auto totals = bruteForce(matrix, vocabulary, model, exhaustive);
        float bestTotal = -INFINITY;
        for (const auto& [ids, total] : totals)
            bestTotal = std::max(bestTotal, total);

        const auto best = ctcBeamSearchBest(matrix, vocabulary, model, exhaustive);
        ASSERT_TRUE(best);
        ASSERT_NEAR(best->total(), bestTotal, 1e-4f) << "trial " << trial;
        ASSERT_NEAR(totals.at(best->prefix), bestTotal, 1e-4f) << "trial " << trial;

        CtcBeamSearchOptions narrow = exhaustive;
        narrow.beamWidth = 2;
        narrow.tokenCandidates = 1 + trial % 3;
        const auto pruned = ctcBeamSearchBest(matrix, vocabulary, model, narrow);
        ASSERT_TRUE(pruned);
        ASSERT_LE(totals.at(pruned->prefix), bestTotal + 1e-4f) << "trial " << trial;
        ++agreed;
    }
    EXPECT_EQ(agreed, 600);
}

TEST(CtcBeamSearch, LongInputsKeepWorkingAfterPrefixesAreCompacted) {
    // Alternating tokens make a long prefix and many dropped branches; the result equals greedy here.
    const CtcVocabulary vocabulary{{0, "\u2581a"}, {1, "b"}};
    CtcLogProbMatrix matrix;
    std::vector<std::int64_t> expected;
    for (int t = 0; t < 6000; ++t) {
        const int winner = t % 3 == 2 ? 2 : t % 3;
        std::vector<float> row(3, std::log(0.02f));
        row[static_cast<std::size_t>(winner)] = std::log(0.96f);
        matrix.push_back(row);
        if (winner != 2)
            expected.push_back(winner);
    }
    const CtcBeamSearchOptions options{
        .beamWidth = 8, .lmWeight = 0, .wordBonus = 0, .blankId = 2, .tokenCandidates = 2};
    const auto best = ctcBeamSearchBest(matrix, vocabulary, nullptr, options);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->prefix, expected);
    EXPECT_EQ(ctcBeamSearch(matrix, vocabulary, nullptr, options), ctcGreedyDecode(matrix, vocabulary, 2));
}

} // namespace
} // namespace corvenna
