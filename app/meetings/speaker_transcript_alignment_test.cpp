#include "app/meetings/speaker_transcript_alignment.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

TEST(SpeakerTranscriptAlignment, LabelsEachSegmentByItsShareOfOverlap) {
    struct Case {
        const char* name;
        double start, end;
        std::vector<SpeakerTimeRange> ranges;
        std::optional<std::string> label;
    } cases[] = {
        {"one speaker covers it", 0, 4, {{0, 4, "S1"}}, "Speaker S1"},
        {"exactly half passes", 0, 4, {{0, 2, "S1"}}, "Speaker S1"},
        {"less than half", 0, 4, {{0, 1.9, "S1"}}, std::nullopt},
        {"others just below a quarter", 0, 4, {{0, 3, "S1"}, {3, 3.99, "S2"}}, "Speaker S1"},
        {"others exactly a quarter", 0, 4, {{0, 3, "S1"}, {3, 4, "S2"}}, "Multiple speakers"},
        {"turns of one speaker add up",
         0,
         4,
         {{0, 1, "S2"}, {1, 2.5, "S1"}, {2.5, 4, "S2"}},
         "Multiple speakers"},
        {"no turns", 0, 4, {}, std::nullopt},
        {"a segment without length", 2, 2, {{0, 4, "S1"}}, std::nullopt},
        {"turns elsewhere still enter the table", 0, 4, {{0, 4, "S1"}, {10, 12, "S2"}}, "Speaker S1"},
        {"ten seconds: 6 s and 1 s", 0, 10, {{0, 6, "S1"}, {6, 7, "S2"}}, "Speaker S1"},
        {"ten seconds: 5 s and 3 s", 0, 10, {{0, 5, "S1"}, {5, 8, "S2"}}, "Multiple speakers"},
        {"ten seconds: 5 s and exactly 2.5 s", 0, 10, {{0, 5, "S1"}, {5, 7.5, "S2"}}, "Multiple speakers"},
        {"ten seconds: 4.9 s alone", 0, 10, {{0, 4.9, "S1"}}, std::nullopt},
        {"an end before the start", 3, 1, {{0, 4, "S1"}}, std::nullopt},
        {"turns touching the edges add nothing",
         2,
         6,
         {{0, 2, "S2"}, {2, 4, "S1"}, {6, 9, "S2"}},
         "Speaker S1"},
        {"two turns of one speaker inside the segment add up",
         0,
         4,
         {{0, 1, "S1"}, {2, 3, "S1"}},
         "Speaker S1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptionResult result{"hello", {{c.start, c.end, "hello", std::string("old label")}}};
        const auto labelled = SpeakerTranscriptAlignment::annotate(result, c.ranges);
        ASSERT_EQ(labelled.segments.size(), 1u);
        EXPECT_EQ(labelled.segments[0].speaker, c.label);
        EXPECT_EQ(labelled.segments[0].text, "hello");
        EXPECT_EQ(labelled.segments[0].start, c.start);
        EXPECT_EQ(labelled.text, "hello");
    }
}

TEST(SpeakerTranscriptAlignment, KeepsTheTextAndTheOrderOfTheSegments) {
    const TranscriptionResult empty{"just text", {}};
    const auto unlabelled = SpeakerTranscriptAlignment::annotate(empty, {{0, 4, "S1"}});
    EXPECT_EQ(unlabelled.text, "just text");
    EXPECT_TRUE(unlabelled.segments.empty());

    const TranscriptionResult two{"a b", {{0, 2, "a", std::nullopt}, {2, 4, "b", std::string("Speaker S9")}}};
    const auto labelled = SpeakerTranscriptAlignment::annotate(two, {{0, 2, "S2"}, {2, 4, "S1"}});
    ASSERT_EQ(labelled.segments.size(), 2u);
    EXPECT_EQ(labelled.segments[0].text, "a");
    EXPECT_EQ(labelled.segments[0].speaker, "Speaker S2");
    EXPECT_EQ(labelled.segments[1].text, "b");
    EXPECT_EQ(labelled.segments[1].speaker, "Speaker S1");
    EXPECT_FALSE(SpeakerTranscriptAlignment::annotate(two, {}).segments[1].speaker.has_value())
        << "no turns clear a provider's label";
}

} // namespace
} // namespace vellorquin
