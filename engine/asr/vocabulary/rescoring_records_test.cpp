#include "engine/asr/vocabulary/rescoring_records.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

std::vector<TokenTiming> tokens(std::initializer_list<const char*> pieces) {
    std::vector<TokenTiming> out;
    double t = 0;
    for (const char* piece : pieces) {
        out.push_back({piece, 0, t, t + 0.1, 0.9f});
        t += 0.1;
    }
    return out;
}

TEST(RescorerWordTimings, BuildsWordsFromMarkedPieces) {
    struct Case {
        std::vector<TokenTiming> tokens;
        std::vector<RescorerWordTiming> words;
    };
    const Case cases[] = {
        {tokens({"\u2581Hel", "lo", "\u2581world"}),
         {{"Hello", 0.0, 0.2, IndexRange{0, 2}}, {"world", 0.2, 0.30000000000000004, IndexRange{2, 3}}}},
        {tokens({"\u2581Hel", "<blank>", "lo"}), {{"Hello", 0.0, 0.30000000000000004, std::nullopt}}},
        {tokens({"\u2581Hel", "lo", "<pad>", " x"}),
         {{"Hello", 0.0, 0.2, IndexRange{0, 2}}, {"x", 0.30000000000000004, 0.4, IndexRange{3, 4}}}},
        {tokens({}), {}},
        {tokens({"<pad>", "", "<blank>"}), {}},
        {tokens({"\u2581", "ing"}), {{"ing", 0.1, 0.2, IndexRange{1, 2}}}},
        {tokens({"first", "\u2581 \t"}), {{"first", 0.0, 0.1, IndexRange{0, 1}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buildRescorerWordTimings(c.tokens), c.words);
}

TEST(RescorerWordTimings, BoundaryMarkers) {
    EXPECT_TRUE(isWordBoundary("\u2581a"));
    EXPECT_TRUE(isWordBoundary(" a"));
    EXPECT_FALSE(isWordBoundary("a"));
    EXPECT_EQ(stripWordBoundaryPrefix("\u2581a"), "a");
    EXPECT_EQ(stripWordBoundaryPrefix("a"), "a");
}

TEST(RescoringRecords, RawValuesAndEquality) {
    EXPECT_EQ(platform::fromString<CandidateOrigin>("spotterRescue"), CandidateOrigin::spotterRescue);
    for (const char* text : {"SpotterRescue", "spotter_rescue", ""})
        EXPECT_EQ(platform::fromString<CandidateOrigin>(text), std::nullopt);
    EXPECT_EQ(platform::toString(LegacyApplicationOutcome::supersededByOverlap), "supersededByOverlap");
    CandidateEvidence a;
    CandidateEvidence b = a;
    b.endTime = 1.0;
    EXPECT_NE(a, b);
    b.endTime.reset();
    EXPECT_EQ(a, b);
}

} // namespace
} // namespace corvenna
