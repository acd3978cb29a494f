#include "app/transcription/transcription_result.h"

#include <gtest/gtest.h>
#include <string>

namespace vellorquin {
namespace {

// The message of the decoding error, or a test failure when decoding succeeds.
template <class Decode> std::string decodeError(Decode decode, std::string_view body) {
    try {
        decode(body);
    } catch (const platform::JsonDecodeError& error) {
        return error.what();
    }
    ADD_FAILURE() << "expected a decoding error for " << body;
    return {};
}

TEST(TranscriptionResultCloud, JsonReplyIsTrimmedAndHasNoSegments) {
    const auto result = TranscriptionResult::decodeCloud(
        R"({"text":"   Hello there, how are you?\n","usage":{"type":"tokens","input_tokens":14,"output_tokens":8}})");
    EXPECT_EQ(result, (TranscriptionResult{"Hello there, how are you?", {}}));
}

TEST(TranscriptionResultCloud, VerboseReplyKeepsPlausibleSegmentsInReplyOrder) {
    const std::string body = R"({
      "task": "transcribe", "language": "english", "duration": 4.2,
      "text": " The beach was quiet. Then it rained. \n",
      "segments": [
        {"id": 0, "seek": 0, "start": 0.0, "end": 1.2, "text": " The beach was quiet.",
         "tokens": [50364, 440, 7534], "temperature": 0.0, "avg_logprob": -0.28,
         "compression_ratio": 1.2, "no_speech_prob": 0.01},
        {"id": 1, "seek": 0, "start": 1.2, "end": 2, "text": " Then it rained.\n"},
        {"id": 2, "seek": 0, "start": -0.1, "end": 0.5, "text": " negative start"},
        {"id": 3, "seek": 0, "start": 3.0, "end": 2.5, "text": " reversed"},
        {"id": 4, "seek": 0, "start": 2.5, "end": 2.5, "text": "  \t "}
      ],
      "usage": {"type": "duration", "seconds": 5}
    })";
    const auto result = TranscriptionResult::decodeCloud(body);
    EXPECT_EQ(result.text, "The beach was quiet. Then it rained.");
    const std::vector<TranscriptionSegment> expected{
        {0.0, 1.2, "The beach was quiet.", {}}, {1.2, 2.0, "Then it rained.", {}}, {2.5, 2.5, "", {}}};
    EXPECT_EQ(result.segments, expected);
}

TEST(TranscriptionResultCloud, DiarizedReplyKeepsSpeakerLabelsAsWritten) {
    const auto result = TranscriptionResult::decodeCloud(R"({
      "task": "transcribe", "duration": 6.1, "text": "Shall we start? Yes, go ahead. Fine.",
      "segments": [
        {"type": "transcript.text.segment", "id": "seg_001", "start": 0.0, "end": 1.9, "text": " Shall we start?", "speaker": "A"},
        {"type": "transcript.text.segment", "id": "seg_002", "start": 2.1, "end": 3.8, "text": "Yes, go ahead.", "speaker": "agent_2"},
        {"type": "transcript.text.segment", "id": "seg_003", "start": 4.0, "end": 6.1, "text": "Fine."},
        {"type": "transcript.text.segment", "id": "seg_004", "start": 6.1, "end": 6.1, "text": "", "speaker": null}
      ],
      "usage": {"type": "duration", "seconds": 7}
    })");
    const std::vector<TranscriptionSegment> expected{{0.0, 1.9, "Shall we start?", "A"},
                                                     {2.1, 3.8, "Yes, go ahead.", "agent_2"},
                                                     {4.0, 6.1, "Fine.", {}},
                                                     {6.1, 6.1, "", {}}};
    EXPECT_EQ(result.segments, expected);
    EXPECT_EQ(result.text, "Shall we start? Yes, go ahead. Fine.");
}

TEST(TranscriptionResultCloud, TextIsNotRebuiltFromSegmentsAndNullSegmentsMeanNone) {
    EXPECT_EQ(
        TranscriptionResult::decodeCloud(R"({"text":"","segments":[{"start":0,"end":1,"text":"words"}]})"),
        (TranscriptionResult{"", {{0, 1, "words", {}}}}));
    EXPECT_EQ(TranscriptionResult::decodeCloud(R"({"text":"Hi.","segments":null})"),
              (TranscriptionResult{"Hi.", {}}));
    EXPECT_EQ(TranscriptionResult::decodeCloud(R"({"text":"Hi.","segments":[]})"),
              (TranscriptionResult{"Hi.", {}}));
}

TEST(TranscriptionResultCloud, MalformedRepliesFailWithTheDecodersMessage) {
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {R"({"text":"cut off)", "The data is not valid JSON"},
        {"", "The data is not valid JSON"},
        {R"(<html>Bad Gateway</html>)", "The data is not valid JSON"},
        {"{\"text\":\"\xC3(\"}", "The data is not valid JSON"},
        {R"(["text"])", "Invalid value at the top level: expected an object, found an array."},
        {R"({"segments":[]})", "Invalid value at text: expected a value (the key is required)."},
        {R"({"text":null})", "Invalid value at text: expected a value (the key is required)."},
        {R"({"text":42})", "Invalid value at text: expected a text, found a number."},
        {R"({"text":"a","segments":{"start":0}})", "Invalid value at segments: expected an array."},
        {R"({"text":"a","segments":[null]})",
         "Invalid value at segments[0]: expected an object, found null."},
        {R"({"text":"a","segments":[{"start":0,"end":1,"text":"a"},{"end":2,"text":"b"}]})",
         "Invalid value at segments[1].start: expected a value (the key is required)."},
        {R"({"text":"a","segments":[{"start":"0.0","end":1,"text":"a"}]})",
         "Invalid value at segments[0].start: expected a number, found a text."},
        {R"({"text":"a","segments":[{"start":0,"end":true,"text":"a"}]})",
         "Invalid value at segments[0].end: expected a number, found a boolean."},
        {R"({"text":"a","segments":[{"start":0,"end":1}]})",
         "Invalid value at segments[0].text: expected a value (the key is required)."},
        {R"({"text":"a","segments":[{"start":0,"end":1,"text":"a","speaker":1}]})",
         "Invalid value at segments[0].speaker: expected a text, found a number."},
    };
    for (const auto& c : cases) {
        EXPECT_NE(decodeError(TranscriptionResult::decodeCloud, c.body).find(c.message), std::string::npos)
            << c.body << " gave: " << decodeError(TranscriptionResult::decodeCloud, c.body);
    }
}

// The shape the command-line tool writes with "-oj -ml 1 -sow": one word per entry.
std::string toolFile(const std::string& transcription) {
    return R"({
      "systeminfo": "AVX = 1 | AVX2 = 1 | FMA = 1 | OPENMP = 1",
      "model": {"type": "base", "multilingual": true, "vocab": 51865, "audio": {"ctx": 1500, "state": 512}},
      "params": {"model": "/models/ggml-base.bin", "language": "auto", "translate": false},
      "result": {"language": "en"},
      "transcription": )" +
           transcription + "}";
}

TEST(TranscriptionResultWhisper, MillisecondOffsetsBecomeSecondsAndTextsAreJoined) {
    const auto result = TranscriptionResult::decodeWhisper(toolFile(R"([
      {"timestamps": {"from": "00:00:00,000", "to": "00:00:00,320"}, "offsets": {"from": 0, "to": 320}, "text": " And"},
      {"timestamps": {"from": "00:00:01,500", "to": "00:00:02,250"}, "offsets": {"from": 1500, "to": 2250}, "text": " so,\n"},
      {"timestamps": {"from": "00:00:02,250", "to": "00:00:02,251"}, "offsets": {"from": 2250, "to": 2251}, "text": " my"}
    ])"));
    EXPECT_EQ(result.text, "And so, my");
    const std::vector<TranscriptionSegment> expected{
        {0, 0.32, "And", {}}, {1.5, 2.25, "so,", {}}, {2.25, 2251.0 / 1000, "my", {}}};
    EXPECT_EQ(result.segments, expected);
}

TEST(TranscriptionResultWhisper, EmptyEntriesStillTakePartInTheJoin) {
    const auto result = TranscriptionResult::decodeWhisper(toolFile(R"([
      {"offsets": {"from": 0, "to": 400}, "text": " Hello"},
      {"offsets": {"from": 400, "to": 600}, "text": " "},
      {"offsets": {"from": 600, "to": 900}, "text": " world"}
    ])"));
    EXPECT_EQ(result.text, "Hello  world");
    ASSERT_EQ(result.segments.size(), 3u);
    EXPECT_EQ(result.segments[1], (TranscriptionSegment{0.4, 0.6, "", {}}));
}

TEST(TranscriptionResultWhisper, ImpossibleOffsetsAreDroppedAndTakeNoPartInTheText) {
    const auto result = TranscriptionResult::decodeWhisper(toolFile(R"([
      {"offsets": {"from": -10, "to": 400}, "text": " negative"},
      {"offsets": {"from": 0, "to": 400}, "text": " kept"},
      {"offsets": {"from": 900, "to": 600}, "text": " reversed"},
      {"offsets": {"from": 900, "to": 900}, "text": " instant"}
    ])"));
    EXPECT_EQ(result,
              (TranscriptionResult{"kept instant", {{0, 0.4, "kept", {}}, {0.9, 0.9, "instant", {}}}}));
}

TEST(TranscriptionResultWhisper, NoEntriesGiveAnEmptyResult) {
    EXPECT_EQ(TranscriptionResult::decodeWhisper(toolFile("[]")), TranscriptionResult{});
    EXPECT_EQ(TranscriptionResult::decodeWhisper(
                  toolFile(R"([{"offsets": {"from": 5, "to": 1}, "text": " dropped"}])")),
              TranscriptionResult{});
}

TEST(TranscriptionResultWhisper, MalformedFilesFailWithTheDecodersMessage) {
    struct Case {
        std::string contents;
        std::string message;
    } cases[] = {
        {R"({"transcription": [{"offsets": {"from": 0, "to": 1)", "The data is not valid JSON"},
        {R"({"systeminfo": "x", "result": {"language": "en"}})",
         "Invalid value at transcription: expected a value (the key is required)."},
        {toolFile(R"({"offsets": {"from": 0, "to": 1}, "text": "a"})"),
         "Invalid value at transcription: expected an array."},
        {toolFile(R"([{"timestamps": {"from": "00:00:00,000", "to": "00:00:00,010"}, "text": " a"}])"),
         "Invalid value at transcription[0].offsets: expected a value (the key is required)."},
        {toolFile(R"([{"offsets": [0, 10], "text": " a"}])"),
         "Invalid value at transcription[0].offsets: expected an object, found an array."},
        {toolFile(R"([{"offsets": {"from": "0", "to": 10}, "text": " a"}])"),
         "Invalid value at transcription[0].offsets.from: expected a number, found a text."},
        {toolFile(R"([{"offsets": {"from": 0}, "text": " a"}])"),
         "Invalid value at transcription[0].offsets.to: expected a value (the key is required)."},
        {toolFile(R"([{"offsets": {"from": 0, "to": 10}}])"),
         "Invalid value at transcription[0].text: expected a value (the key is required)."},
        {toolFile(R"([{"offsets": {"from": 0, "to": 10}, "text": ["a"]}])"),
         "Invalid value at transcription[0].text: expected a text, found an array."},
    };
    for (const auto& c : cases) {
        EXPECT_NE(decodeError(TranscriptionResult::decodeWhisper, c.contents).find(c.message),
                  std::string::npos)
            << c.contents << " gave: " << decodeError(TranscriptionResult::decodeWhisper, c.contents);
    }
}

TEST(TranscriptionResult, NumbersBeyondTheFloatingPointRangeFailTheDecode) {
    EXPECT_ANY_THROW(
        TranscriptionResult::decodeCloud(R"({"text":"a","segments":[{"start":1e400,"end":1,"text":"a"}]})"));
    EXPECT_ANY_THROW(TranscriptionResult::decodeWhisper(
        R"({"transcription":[{"offsets":{"from":0,"to":-1e400},"text":"a"}]})"));
}

TEST(TranscriptionResultJson, EncodesBothKeysAndReadsBackEqual) {
    const TranscriptionResult result{"Hi there", {{0, 1.5, "Hi", "A"}, {1.5, 2, "there", {}}}};
    const auto json = result.toJson();
    EXPECT_EQ(
        platform::writeJson(json),
        R"({"segments":[{"end":1.5,"speaker":"A","start":0,"text":"Hi"},{"end":2,"start":1.5,"text":"there"}],)"
        R"("text":"Hi there"})");
    EXPECT_EQ(TranscriptionResult::fromJson(platform::parseJson(platform::writeJson(json)), "result"),
              result);
    EXPECT_EQ(platform::writeJson(TranscriptionResult{}.toJson()), R"({"segments":[],"text":""})");
}

TEST(TranscriptionResultJson, BothKeysAreRequired) {
    for (const char* text : {R"({"text":"a"})", R"({"segments":[]})", R"({"text":"a","segments":null})"}) {
        EXPECT_THROW(TranscriptionResult::fromJson(platform::parseJson(text), "result"),
                     platform::JsonDecodeError)
            << text;
    }
}

} // namespace
} // namespace vellorquin
