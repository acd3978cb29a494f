#include "engine/asr/vocabulary/ctc_greedy_decoder.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

const CtcVocabulary kVocabulary{{0, "\u2581he"}, {1, "llo"}, {2, "\u2581world"}, {3, "\u2581"}};

TEST(CtcGreedyDecoder, LogAddExp) {
    EXPECT_EQ(logAddExp(-INFINITY, 1.5f), 1.5f);
    EXPECT_EQ(logAddExp(1.5f, -INFINITY), 1.5f);
    EXPECT_FLOAT_EQ(logAddExp(0.25f, 0.25f), 0.25f + std::log(2.0f));
    EXPECT_FLOAT_EQ(logAddExp(-1000.0f, -1000.0f), -1000.0f + std::log(2.0f));
}

TEST(CtcGreedyDecoder, DecodesIdsThroughTheVocabulary) {
    const std::vector<std::int64_t> ids{0, 1, 42, 2};
    EXPECT_EQ(decodeCtcTokenIds(ids, kVocabulary), "hello world");
    EXPECT_EQ(decodeCtcTokenIds({}, kVocabulary), "");
}

TEST(CtcGreedyDecoder, GreedyCollapsesRepeatsAndDropsBlanks) {
    // Blank is 4. Arg-maxes a a blank a b b, with an empty row between the first two.
    const CtcLogProbMatrix matrix{{0, -1, -1, -1, -2}, {},
                                  {0, -1, -1, -1, -2}, {-3, -1, -1, -1, 0},
                                  {0, -1, -1, -1, -2}, {-1, 0, -1, -1, -2},
                                  {-1, 0, -1, -1, -2}};
    EXPECT_EQ(ctcGreedyDecode(matrix, kVocabulary, 4), "he hello");
    EXPECT_EQ(ctcGreedyDecode(CtcLogProbMatrix{}, kVocabulary, 4), "");
    // A tie goes to the lower index; NaN and +infinity never win.
    EXPECT_EQ(ctcGreedyDecode(CtcLogProbMatrix{{-1, -0.5f, -0.5f, -9, -9}}, kVocabulary, 4), "llo");
    EXPECT_EQ(ctcGreedyDecode(CtcLogProbMatrix{{NAN, INFINITY, -1, -9, -9}}, kVocabulary, 4), "world");
}

} // namespace
} // namespace corvenna
