#include "engine/synthesis/chatterbox/chatterbox_alignment_analyzer.h"

#include <gtest/gtest.h>
#include <vector>

namespace corvenna {
namespace {

using Analyzer = ChatterboxAlignmentAnalyzer;
constexpr std::int64_t eos = 6;

// A row of `length` key positions with attention 1 at `at` (when given).
std::vector<float> oneHot(std::int64_t length, std::int64_t at) {
    std::vector<float> row(static_cast<std::size_t>(length), 0.0F);
    if (at >= 0 && at < length)
        row[static_cast<std::size_t>(at)] = 1.0F;
    return row;
}

// Steps once with the given rows; returns the logits (8 of them, all 1 before the step).
std::vector<float> stepWith(Analyzer& analyzer, const std::vector<std::vector<float>>& rows,
                            std::optional<std::int64_t> token) {
    std::vector<float> logits(8, 1.0F);
    std::vector<std::span<const float>> spans(rows.begin(), rows.end());
    analyzer.step(logits, spans, token);
    return logits;
}

bool forced(const std::vector<float>& logits) {
    for (std::size_t i = 0; i < logits.size(); ++i) {
        if (logits[i] !=
            (static_cast<std::int64_t>(i) == eos ? Analyzer::forcedLogit : Analyzer::suppressedLogit))
            return false;
    }
    return true;
}

TEST(ChatterboxAlignmentAnalyzer, FirstCallSeesOnlyTextPositionZeroAndSuppressesTheStop) {
    // Conditioning of 4 rows, a text of 20 positions; the attention peaks late, but positions after 0 are
    // masked in the first call.
    Analyzer analyzer(4, 24, eos);
    const auto logits = stepWith(analyzer, {oneHot(30, 15), oneHot(30, 20)}, 6561);
    EXPECT_EQ(analyzer.textPosition(), 0);
    EXPECT_EQ(analyzer.rowCount(), 2);
    EXPECT_EQ(logits[eos], Analyzer::suppressedLogit);
    EXPECT_EQ(logits[0], 1.0F);
    EXPECT_EQ(analyzer.currFramePos(), 1);
}

TEST(ChatterboxAlignmentAnalyzer, ShortTextsAreNeverSuppressed) {
    Analyzer analyzer(0, 5, eos);
    const auto logits = stepWith(analyzer, {oneHot(5, 0)}, 1);
    EXPECT_EQ(logits[eos], 1.0F);
}

TEST(ChatterboxAlignmentAnalyzer, LargeJumpsOfTheArgmaxAreIgnored) {
    struct Case {
        std::int64_t target;
        std::int64_t expected;
    };
    const Case cases[] = {{11, 4}, {10, 10}, {1, 1}, {0, 4}};
    for (const auto& c : cases) {
        Analyzer analyzer(0, 30, eos);
        for (std::int64_t step = 0; step <= 4; ++step)
            stepWith(analyzer, {oneHot(30, step)}, step);
        ASSERT_EQ(analyzer.textPosition(), 4);
        for (int pad = 0; pad < 10; ++pad) // unmask more positions while staying at 4
            stepWith(analyzer, {oneHot(30, 4)}, 100 + pad);
        stepWith(analyzer, {oneHot(30, c.target)}, 200);
        EXPECT_EQ(analyzer.textPosition(), c.expected) << c.target;
    }
}

TEST(ChatterboxAlignmentAnalyzer, TwoEqualFedTokensForceTheStopButNotBeforeThreeAreKnown) {
    Analyzer analyzer(0, 20, eos);
    const auto first = stepWith(analyzer, {oneHot(20, 0), oneHot(20, 0)}, 6561);
    EXPECT_FALSE(forced(first));
    const auto second = stepWith(analyzer, {oneHot(20, 0)}, 6561); // [6561, 6561]: too few to judge
    EXPECT_FALSE(forced(second));
    Analyzer repeating(0, 20, eos);
    stepWith(repeating, {oneHot(20, 0)}, 6561);
    stepWith(repeating, {oneHot(20, 0)}, 42);
    EXPECT_TRUE(forced(stepWith(repeating, {oneHot(20, 0)}, 42))); // also suppressed: forcing wins
}

TEST(ChatterboxAlignmentAnalyzer, KeepsTheLastEightTokens) {
    Analyzer analyzer(0, 3, eos);
    for (std::int64_t t = 0; t < 12; ++t)
        stepWith(analyzer, {oneHot(3, 0)}, t);
    EXPECT_EQ(std::vector<std::int64_t>(analyzer.generatedTokens().begin(), analyzer.generatedTokens().end()),
              (std::vector<std::int64_t>{4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(ChatterboxAlignmentAnalyzer, CompletionSumsOnlyRowsAfterItAndALongTailForcesTheStop) {
    // S = 20: attention walks to the end (position 17 completes), then stays on the last position.
    Analyzer analyzer(0, 20, eos);
    std::int64_t token = 0;
    std::int64_t position = 0;
    while (!analyzer.complete()) {
        const auto logits = stepWith(analyzer, {oneHot(20, position)}, token++);
        EXPECT_FALSE(forced(logits));
        position = std::min<std::int64_t>(position + 1, 19);
    }
    EXPECT_EQ(analyzer.textPosition(), 17);
    EXPECT_EQ(analyzer.completedAt(), analyzer.rowCount());
    // Rows at the last position add 1 each to tail[2] once it is unmasked (from the second one on); the sixth
    // row reaches 5.
    for (int held = 1; held <= 5; ++held)
        EXPECT_FALSE(forced(stepWith(analyzer, {oneHot(20, 19)}, token++))) << held;
    EXPECT_TRUE(forced(stepWith(analyzer, {oneHot(20, 19)}, token++)));
}

TEST(ChatterboxAlignmentAnalyzer, AttentionWanderingBackAfterCompletionForcesTheStop) {
    Analyzer analyzer(0, 10, eos);
    std::int64_t token = 0;
    for (std::int64_t position = 0; !analyzer.complete(); ++position)
        stepWith(analyzer, {oneHot(10, position)}, token++);
    // Attention at position 2 (inside 0 to S − 6 = 4) sums up as repetition beyond 5 on the sixth row.
    for (int back = 1; back <= 5; ++back)
        EXPECT_FALSE(forced(stepWith(analyzer, {oneHot(10, 2)}, token++))) << back;
    EXPECT_TRUE(forced(stepWith(analyzer, {oneHot(10, 2)}, token++)));
}

TEST(ChatterboxAlignmentAnalyzer, StartedNeedsEarlyAttentionAndAQuietEnd) {
    Analyzer analyzer(0, 10, eos);
    stepWith(analyzer, {oneHot(10, 0)}, 1);
    EXPECT_TRUE(analyzer.started());
    Analyzer late(0, 10, eos);
    std::vector<float> row(10, 0.0F);
    row[0] = 0.4F;
    stepWith(late, {row}, 1);
    EXPECT_FALSE(late.started());
}

TEST(ChatterboxAlignmentAnalyzer, OddInputsNeverReachOutsideTheirArrays) {
    Analyzer analyzer(50, 60, 99); // rows shorter than the text start, stop index outside the logits
    const auto logits = stepWith(analyzer, {oneHot(10, 3)}, 1);
    EXPECT_EQ(logits, std::vector<float>(8, 1.0F));
    std::vector<float> none(8, 1.0F);
    analyzer.step(none, {}, std::nullopt);
    EXPECT_EQ(analyzer.rowCount(), 2);
    Analyzer empty(3, 3, eos); // an empty text
    stepWith(empty, {oneHot(5, 0)}, 1);
    EXPECT_TRUE(empty.complete());
}

} // namespace
} // namespace corvenna
