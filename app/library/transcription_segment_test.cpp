#include "app/library/transcription_segment.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

TEST(TranscriptionSegment, IdentityJoinsShortestTimesSpeakerAndText) {
    struct Case {
        TranscriptionSegment segment;
        std::string id;
    } cases[] = {
        {{1.5, 2.25, "Hello there", "A"}, "1.5-2.25-A-Hello there"},
        {{0, 12, "", {}}, "0.0-12.0--"},
        {{0.1, 1.0 / 3, "so", "Speaker 1"}, "0.1-0.3333333333333333-Speaker 1-so"},
        {{598.2, 1200.5, "x-y", ""}, "598.2-1200.5--x-y"},
        {{-0.0, 1e16, "far", {}}, "-0.0-1e+16--far"},
        {{5e-324, 1e300, "tiny", {}}, "5e-324-1e+300--tiny"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.segment.id(), c.id);
}

TEST(TranscriptionSegment, EqualSegmentsShareAnIdentityAndAnAbsentSpeakerDiffersFromAPresentOne) {
    const TranscriptionSegment a{0.5, 1, "hi", {}};
    EXPECT_EQ(a, (TranscriptionSegment{0.5, 1, "hi", {}}));
    EXPECT_EQ(a.id(), (TranscriptionSegment{0.5, 1, "hi", {}}).id());
    EXPECT_NE(a, (TranscriptionSegment{0.5, 1, "hi", ""}));
    EXPECT_NE(a.id(), (TranscriptionSegment{0.5, 1.0000000000000002, "hi", {}}).id());
}

TEST(TranscriptionSegment, JsonLeavesOutAnAbsentSpeakerAndReadsBackEqual) {
    for (const TranscriptionSegment& segment :
         {TranscriptionSegment{0, 1.5, "hi", {}}, TranscriptionSegment{2, 3, "there", "B"}}) {
        const std::string text = platform::writeJson(segment.toJson());
        EXPECT_EQ(text.find("speaker") != std::string::npos, segment.speaker.has_value()) << text;
        EXPECT_EQ(TranscriptionSegment::fromJson(platform::parseJson(text), "segment"), segment) << text;
    }
    EXPECT_EQ(TranscriptionSegment::fromJson(
                  platform::parseJson(R"({"start":1,"end":2,"text":"a","speaker":null,"id":7})"), "segment"),
              (TranscriptionSegment{1, 2, "a", {}}));
}

} // namespace
} // namespace vellorquin
