#include "engine/asr/batch/chunk_processor.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

const TokenVocabulary kVocabulary{
    {1, "\u2581the"},
    {2, "\u2581cat"},
    {3, "\u2581sat"},
    {4, "\u2581on"},
    {5, "\u2581mat"},
    {6, "s"},
    {7, "."},
    {8, "\u2581The"},
    {9, ","},
    {10, "\u2581Hello"},
    {11, "\u2581hello"},
    {12, "\u2581HELLO"},
    {13, "ing"},
    {14, "\u2581run"},
    {15, "\u2581x"},
    {16, "\u2581y"},
    {17, "\u2581z"},
    {18, "\u2581w"},
    {19, ":"},
    {20, "\u2581caf\u00e9"},
    {21, "\u2581cafe\u0301"},
    {22, "\u2581Cafe\u0301"},
};

ChunkProcessor processor(double overlapSeconds = 2.0) {
    return ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(16)), 16,
                          AppLogger("ChunkProcessor"), overlapSeconds, 1280, 0);
}

TokenTuple t(std::int64_t token, std::int64_t frame, float confidence = 0.9f, std::int64_t duration = 1) {
    return {token, frame, confidence, duration};
}

std::vector<std::int64_t> ids(const std::vector<TokenTuple>& tokens) {
    std::vector<std::int64_t> result;
    for (const auto& token : tokens)
        result.push_back(token.token);
    return result;
}

std::vector<TokenTuple> merge(const std::vector<TokenTuple>& left, const std::vector<TokenTuple>& right) {
    return processor().mergeChunks(left, right, ChunkProcessor::spliceSafeTokenIds(kVocabulary),
                                   ChunkProcessor::caseVariantCanonicalIds(kVocabulary));
}

TEST(ChunkSeamMerging, ChunksThatDoNotOverlapAreJoined) {
    const std::vector<TokenTuple> left{t(1, 90), t(2, 99)};
    const std::vector<TokenTuple> right{t(3, 100), t(4, 104)};
    EXPECT_EQ(merge(left, right), (std::vector<TokenTuple>{t(1, 90), t(2, 99), t(3, 100), t(4, 104)}));
    EXPECT_EQ(merge({}, right), right);
    EXPECT_EQ(merge(left, {}), left);
}

TEST(ChunkSeamMerging, AgreedTokensAppearOnceWithTheLeftChunksValues) {
    const std::vector<TokenTuple> left{t(1, 100, 0.9f, 2), t(2, 101, 0.8f), t(3, 102, 0.7f)};
    const std::vector<TokenTuple> right{t(1, 100, 0.1f), t(2, 101, 0.1f), t(3, 102, 0.1f), t(4, 103, 0.6f)};
    EXPECT_EQ(merge(left, right), (std::vector<TokenTuple>{t(1, 100, 0.9f, 2), t(2, 101, 0.8f),
                                                           t(3, 102, 0.7f), t(4, 103, 0.6f)}));
}

TEST(ChunkSeamMerging, AMatchNeedsTheSameTokenWithinHalfTheOverlap) {
    // The right chunk's copy of "cat sat" lies 13 frames (1.04 s) away: no match, so the midpoint cut
    // decides (the left copy lies after it, the right one before it).
    const std::vector<TokenTuple> left{t(1, 90), t(2, 100), t(3, 101)};
    const std::vector<TokenTuple> right{t(2, 87), t(3, 88), t(4, 120)};
    EXPECT_EQ(ids(merge(left, right)), (std::vector<std::int64_t>{1, 4}));
    const std::vector<TokenTuple> near{t(2, 95), t(3, 96), t(4, 120)};
    EXPECT_EQ(ids(merge(left, near)), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST(ChunkSeamMerging, ALongEnoughRunIsUsedElseTheCommonSubsequence) {
    // Overlap of five left tokens: the run "cat sat" (2 of at least 5 / 2) joins, and the right chunk's tail
    // after it follows.
    const std::vector<TokenTuple> five{t(1, 100), t(2, 101), t(3, 102), t(4, 103), t(5, 104)};
    const std::vector<TokenTuple> right{t(2, 101), t(3, 102), t(15, 103), t(5, 104)};
    EXPECT_EQ(ids(merge(five, right)), (std::vector<std::int64_t>{1, 2, 3, 15, 5}));
    // Six left tokens need a run of 3: the common subsequence cat, sat, mat joins instead, and between sat
    // and mat the left stretch (on) wins a tie with the right one (x).
    std::vector<TokenTuple> six = five;
    six.push_back(t(16, 105));
    EXPECT_EQ(ids(merge(six, right)), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

TEST(ChunkSeamMerging, TheLongerStretchBetweenMatchesWins) {
    const std::vector<TokenTuple> left{t(15, 99), t(1, 100), t(16, 101), t(3, 102)};
    EXPECT_EQ(ids(merge(left, {t(1, 100), t(17, 101), t(3, 102)})),
              (std::vector<std::int64_t>{15, 1, 16, 3}));
    EXPECT_EQ(ids(merge(left, {t(1, 100), t(17, 101), t(18, 101), t(3, 102)})),
              (std::vector<std::int64_t>{15, 1, 17, 18, 3}));
}

TEST(ChunkSeamMerging, AWordCutAtTheSeamIsTakenWholeFromTheRight) {
    const std::vector<TokenTuple> left{t(1, 100), t(2, 102), t(3, 104), t(14, 106)};
    const std::vector<TokenTuple> right{t(2, 102), t(3, 104), t(14, 106), t(13, 107), t(4, 109)};
    EXPECT_EQ(ids(merge(left, right)), (std::vector<std::int64_t>{1, 2, 3, 14, 13, 4}));
}

TEST(ChunkSeamMerging, MidpointCutKeepsWordsWhole) {
    // No match: cut at the midpoint, moved forward to word starts. No word starts in the left chunk after the
    // cut, so it is kept whole.
    const std::vector<TokenTuple> left{t(1, 0), t(2, 100), t(6, 101)};
    EXPECT_EQ(ids(merge(left, {t(5, 99), t(4, 120)})), (std::vector<std::int64_t>{1, 2, 6, 4}));
    // No word start in the right chunk after the midpoint: it is taken from the midpoint position.
    EXPECT_EQ(ids(merge(left, {t(5, 99), t(13, 120), t(6, 121)})),
              (std::vector<std::int64_t>{1, 2, 6, 13, 6}));
    // Without a vocabulary the cut is where the midpoint puts it.
    EXPECT_EQ(ids(processor().mergeChunks(left, {t(5, 99), t(13, 120)}, std::nullopt, std::nullopt)),
              (std::vector<std::int64_t>{1, 2, 13}));
}

TEST(ChunkSeamMerging, CaseVariantsMatch) {
    const std::vector<TokenTuple> left{t(4, 98), t(10, 100), t(2, 101)};
    const std::vector<TokenTuple> right{t(11, 100), t(2, 101), t(3, 103)};
    EXPECT_EQ(ids(merge(left, right)), (std::vector<std::int64_t>{4, 10, 2, 3}));
}

TEST(ChunkSeamMerging, MonotonicTimestamps) {
    const auto result =
        ChunkProcessor::enforceMonotonicTimestamps({t(1, 5, 0.5f, 3), t(2, 3), t(3, 4), t(4, 9)});
    EXPECT_EQ(result, (std::vector<TokenTuple>{t(1, 5, 0.5f, 3), t(2, 5), t(3, 5), t(4, 9)}));
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps({t(1, 5)}), (std::vector<TokenTuple>{t(1, 5)}));
}

TEST(ChunkSeamMerging, CaseVariantDuplicatesAcrossASeamCollapse) {
    struct Case {
        std::vector<TokenTuple> tokens;
        std::vector<std::int64_t> kept;
    };
    const Case cases[] = {
        {{t(8, 100), t(1, 110)}, {1}},                    // The the: the capitalised word goes
        {{t(1, 100), t(8, 110)}, {1}},                    // the The: The goes
        {{t(1, 100), t(1, 110)}, {1, 1}},                 // exact repeats both stay
        {{t(1, 100), t(7, 101), t(8, 110)}, {1, 7, 8}},   // after a sentence end the capital stays
        {{t(8, 100), t(1, 125)}, {1}},                    // 25 frames apart, the 2-s overlap: one word
        {{t(8, 100), t(1, 126)}, {8, 1}},                 // 26 frames apart: both stay
        {{t(8, 100), t(1, 130)}, {8, 1}},                 // 30 frames apart: both stay
        {{t(8, 100), t(1, 110), t(9, 111)}, {1, 9}},      // the core of "the," is "the"
        {{t(10, 100), t(12, 105)}, {10}},                 // Hello HELLO: the later capitalised one goes
        {{t(1, 100), t(19, 101), t(8, 110)}, {1, 19, 8}}, // a colon ends a sentence too
        {{t(21, 100), t(22, 104)}, {21}},                 // decomposed "café" and "Café"
        {{t(20, 100), t(21, 104)}, {20, 21}}, // precomposed and decomposed: the same word, both stay
    };
    const auto chunker = processor();
    for (const auto& c : cases)
        EXPECT_EQ(ids(chunker.collapseSeamWordDuplicates(c.tokens, kVocabulary)), c.kept);
    EXPECT_EQ(ids(chunker.collapseSeamWordDuplicates({t(8, 100), t(1, 110)}, {})),
              (std::vector<std::int64_t>{8, 1}));
}

TEST(ChunkSeamMerging, SpliceSafeAndCanonicalIds) {
    const auto safe = ChunkProcessor::spliceSafeTokenIds(kVocabulary);
    ASSERT_TRUE(safe);
    EXPECT_TRUE(safe->contains(1) && safe->contains(7) && safe->contains(9) && safe->contains(19));
    EXPECT_FALSE(safe->contains(6) || safe->contains(13));
    EXPECT_FALSE(ChunkProcessor::spliceSafeTokenIds({}));
    const auto continuations = ChunkProcessor::spliceSafeTokenIds({{1, "ing"}, {2, "s"}, {3, ""}});
    ASSERT_TRUE(continuations);
    EXPECT_TRUE(continuations->empty());

    const auto canonical = ChunkProcessor::caseVariantCanonicalIds(kVocabulary);
    ASSERT_TRUE(canonical);
    EXPECT_EQ(canonical->at(10), 11);
    EXPECT_EQ(canonical->at(11), 11);
    EXPECT_EQ(canonical->at(12), 11);
    EXPECT_EQ(canonical->at(8), 1);
    EXPECT_FALSE(canonical->contains(2));
    // No all-lower-case piece in a group: the smallest id stands for it.
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{5, "\u2581Ab"}, {3, "\u2581AB"}})->at(5), 3);
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({{1, "a"}, {2, "b"}}));
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({}));
}

} // namespace
} // namespace corvenna
