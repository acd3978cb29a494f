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

} // namespace
} // namespace vellorquin
