#include "app/library/meeting_transcript_evidence.h"
#include "platform/error.h"
#include "platform/json.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace vellorquin {
namespace {

TranscriptionSegment segment(double start, double end, std::string text,
                             std::optional<std::string> speaker = std::nullopt) {
    return TranscriptionSegment{start, end, std::move(text), std::move(speaker)};
}

TEST(MeetingTranscriptEvidence, WritesCompactSortedJson) {
    struct Case {
        const char* name;
        std::string transcript;
        std::vector<TranscriptionSegment> segments;
        std::optional<std::string> question;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no segments, no question", "hello", {}, std::nullopt, R"({"segments":[],"transcript":"hello"})"},
        {"question comes first",
         "hello",
         {segment(0, 1.5, "Hi", "Speaker 1")},
         "Who spoke?",
         R"({"question":"Who spoke?","segments":[{"end":1.5,"speaker":"Speaker 1","start":0,"text":"Hi"}],)"
         R"("transcript":"hello"})"},
        {"segment without a speaker, whole seconds without a fraction",
         "",
         {segment(2.0, 3600.25, "a"), segment(0.1, 12, "b", "Multiple speakers")},
         std::nullopt,
         R"({"segments":[{"end":3600.25,"start":2,"text":"a"},)"
         R"({"end":12,"speaker":"Multiple speakers","start":0.1,"text":"b"}],"transcript":""})"},
        {"an empty question is still a question",
         "x",
         {},
         "",
         R"({"question":"","segments":[],"transcript":"x"})"},
        {"escapes keep it on one line",
         "Line one\nsaid \"go\" to a/b café\ttab",
         {segment(0, 1, "see http://x/y")},
         std::nullopt,
         R"({"segments":[{"end":1,"start":0,"text":"see http:\/\/x\/y"}],)"
         R"("transcript":"Line one\nsaid \"go\" to a\/b café\ttab"})"},
        {"nothing is trimmed",
         "  padded  ",
         {segment(0, 0, " ")},
         " ? ",
         R"({"question":" ? ","segments":[{"end":0,"start":0,"text":" "}],"transcript":"  padded  "})"},
    };
    for (const Case& c : cases) {
        const std::string json = MeetingTranscriptEvidence::payload(c.transcript, c.segments, c.question);
        EXPECT_EQ(json, c.expected) << c.name;
        EXPECT_EQ(json.find('\n'), std::string::npos) << c.name;
        const platform::Json parsed = platform::parseJson(json);
        EXPECT_EQ(parsed.at("transcript"), c.transcript) << c.name;
        EXPECT_EQ(platform::decodeJson<std::vector<TranscriptionSegment>>(parsed.at("segments"), "segments"),
                  c.segments)
            << c.name;
    }
}

TEST(MeetingTranscriptEvidence, NonFiniteTimeFailsWithTheWritersError) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        const std::vector<TranscriptionSegment> segments = {segment(0, 1, "ok"), segment(1, bad, "bad")};
        try {
            MeetingTranscriptEvidence::payload("t", segments, std::nullopt);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const platform::Error& error) {
            EXPECT_STREQ(error.what(), "Cannot write a number that is not finite as JSON.");
        }
    }
}

} // namespace
} // namespace vellorquin
