#include "app/library/meeting_audio_source.h"
#include "app/library/transcript.h"
#include "app/library/vocabulary_entry.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using platform::Json;
using platform::JsonDecodeError;
using platform::parseJson;

const Json kEntry =
    parseJson(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","date":1.25,"title":"T","raw":"r",
                                  "text":"t","mode":"Dictation","duration":3.5,"isMeeting":true})");

TEST(Transcript, DecodesRequiredFieldsAndLeavesOptionalsAbsent) {
    const auto entry = Transcript::fromJson(kEntry, "h");
    EXPECT_EQ(entry.id.string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(entry.date.sinceReference, 1.25);
    EXPECT_TRUE(entry.isMeeting);
    EXPECT_FALSE(entry.audioPath);
    EXPECT_FALSE(entry.segments);
    const Json written = entry.toJson();
    EXPECT_FALSE(written.contains("audioPath"));
    EXPECT_FALSE(written.contains("segments"));
}

TEST(Transcript, EveryRequiredKeyIsRequired) {
    for (const char* key : {"id", "date", "title", "raw", "text", "mode", "duration", "isMeeting"}) {
        Json missing = kEntry;
        missing.erase(key);
        EXPECT_THROW(Transcript::fromJson(missing, "h"), JsonDecodeError) << key;
        Json null = kEntry;
        null[key] = nullptr;
        EXPECT_THROW(Transcript::fromJson(null, "h"), JsonDecodeError) << key;
    }
}

TEST(Transcript, AnEmptySegmentListIsWrittenNotLeftOut) {
    auto entry = Transcript::fromJson(kEntry, "h");
    entry.segments = std::vector<TranscriptionSegment>{};
    EXPECT_EQ(entry.toJson()["segments"], Json::array());
}

TEST(TranscriptionSegment, SpeakerIsWrittenOnlyWhenPresent) {
    TranscriptionSegment plain{0, 1.5, "hi", {}};
    EXPECT_EQ(platform::writeJson(plain.toJson()), R"({"end":1.5,"start":0,"text":"hi"})");
    TranscriptionSegment labelled{0, 1, "hi", "Speaker 2"};
    EXPECT_EQ(TranscriptionSegment::fromJson(labelled.toJson(), "s"), labelled);
}

TEST(VocabularyEntry, ReplacementIsRequiredButMayBeEmpty) {
    EXPECT_THROW(VocabularyEntry::fromJson(
                     parseJson(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"p"})"), "v"),
                 JsonDecodeError);
    const auto hint = VocabularyEntry::fromJson(
        parseJson(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phrase":"p","replacement":""})"), "v");
    EXPECT_EQ(hint.replacement, "");
}

TEST(MeetingAudioSource, StoredTextsAreExactAndCaseSensitive) {
    EXPECT_EQ(platform::fromString<MeetingAudioSource>("mixed"), MeetingAudioSource::mixed);
    EXPECT_EQ(platform::fromString<MeetingAudioSource>("microphone"), MeetingAudioSource::microphone);
    EXPECT_FALSE(platform::fromString<MeetingAudioSource>("Mixed"));
    EXPECT_EQ(platform::toString(MeetingAudioSource::system), "system");
}

} // namespace
} // namespace vellorquin
