#include "engine/diarization/common/diarization_der.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Segments = std::vector<DERSpeakerSegment>;

TEST(DiarizationDER, BothEmptyGivesZeros) {
    const auto result = DiarizationDER::compute({}, {}, 0.01, 0);
    EXPECT_EQ(result.der, 0);
    EXPECT_EQ(result.totalRefSpeech, 0);
    EXPECT_TRUE(result.mapping.empty());
}

TEST(DiarizationDER, HypothesisWithoutReferenceIsFalseAlarm) {
    const auto result = DiarizationDER::compute({}, {{"x", 1.0, 2.0}}, 0.1, 0);
    EXPECT_NEAR(result.falseAlarm, 1.0, 1e-9);
    EXPECT_EQ(result.totalRefSpeech, 0);
    EXPECT_EQ(result.der, 0);
}

TEST(DiarizationDER, RelabelledHypothesisIsPerfect) {
    const Segments ref{{"alice", 0, 2}, {"bob", 2, 5}, {"alice", 5, 6}};
    const Segments hyp{{"S2", 0, 2}, {"S1", 2, 5}, {"S2", 5, 6}};
    const auto result = DiarizationDER::compute(ref, hyp, 0.01, 0);
    EXPECT_EQ(result.der, 0);
    EXPECT_EQ(result.mapping, (std::map<std::string, std::string>{{"S1", "bob"}, {"S2", "alice"}}));
    EXPECT_NEAR(result.totalRefSpeech, 6.0, 1e-9);
}

TEST(DiarizationDER, OverlapWithOneHypothesisSpeakerIsMissNotConfusion) {
    const Segments ref{{"a", 0, 1}, {"b", 0, 1}};
    const auto result = DiarizationDER::compute(ref, {{"h", 0, 1}}, 0.1, 0);
    EXPECT_NEAR(result.miss, 1.0, 1e-9);
    EXPECT_EQ(result.confusion, 0);
    EXPECT_NEAR(result.totalRefSpeech, 2.0, 1e-9);
    EXPECT_NEAR(result.der, 0.5, 1e-9);
}

TEST(DiarizationDER, UnmatchedHypothesisSpeakerIsConfusionOrFalseAlarm) {
    // "h1" matches "a"; "h2" never overlaps anyone and stays unmapped.
    const Segments ref{{"a", 0, 1}, {"b", 2, 3}};
    const Segments hyp{{"h1", 0, 1}, {"h1", 2, 3}, {"h2", 4, 5}};
    const auto result = DiarizationDER::compute(ref, hyp, 0.1, 0);
    EXPECT_EQ(result.mapping.count("h2"), 0u);
    EXPECT_NEAR(result.confusion, 1.0, 1e-9);
    EXPECT_NEAR(result.falseAlarm, 1.0, 1e-9);
}

TEST(DiarizationDER, FrameIndexRoundsHalvesDown) {
    // With 0.5-s frames, 0.3 s to 1.0 s covers frame 1 only.
    const auto result = DiarizationDER::compute({{"a", 0.3, 1.0}}, {}, 0.5, 0);
    EXPECT_NEAR(result.totalRefSpeech, 0.5, 1e-12);
    EXPECT_NEAR(result.miss, 0.5, 1e-12);
}

TEST(DiarizationDER, CollarLeavesBoundariesUnscoredButKeepsTheMapping) {
    const Segments ref{{"a", 1.0, 3.0}};
    const Segments hyp{{"h", 1.2, 3.0}};
    const auto plain = DiarizationDER::compute(ref, hyp, 0.1, 0);
    const auto collared = DiarizationDER::compute(ref, hyp, 0.1, 0.5);
    EXPECT_NEAR(plain.miss, 0.2, 1e-9);
    EXPECT_EQ(collared.miss, 0);
    // Unscored: frames 7 to 12 and 27 to 32, three of each inside the 2-s reference.
    EXPECT_NEAR(collared.totalRefSpeech, 1.4, 1e-9);
    EXPECT_EQ(plain.mapping, collared.mapping);
}

TEST(DiarizationDER, RefusesANonPositiveStepOrANegativeCollar) {
    EXPECT_THROW(DiarizationDER::compute({{"a", 0, 1}}, {}, 0, 0), std::invalid_argument);
    EXPECT_THROW(DiarizationDER::compute({{"a", 0, 1}}, {}, -0.1, 0), std::invalid_argument);
    EXPECT_THROW(DiarizationDER::compute({{"a", 0, 1}}, {}, 0.1, -1), std::invalid_argument);
}

} // namespace
} // namespace corvenna
