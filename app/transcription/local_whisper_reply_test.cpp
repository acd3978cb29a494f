#include "app/transcription/local_whisper_reply.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

using Words = std::vector<LocalWhisperWord>;

TEST(LocalWhisperReply, DecodesTheWorkersLines) {
    struct Case {
        std::string line;
        std::optional<bool> ready;
        std::optional<std::int64_t> protocol;
        std::optional<Words> segments;
        std::optional<bool> silent;
    };
    const Case cases[] = {
        {R"({"ready":true,"protocol":1})", true, 1, std::nullopt, std::nullopt},
        {R"({"segments":[],"silent":true})", std::nullopt, std::nullopt, Words{}, true},
        {R"({"segments":[{"start":0.5,"end":1,"text":" Hi,"},{"start":1,"end":1.25,"text":"there"}]})",
         std::nullopt, std::nullopt, Words{{0.5, 1.0, " Hi,"}, {1.0, 1.25, "there"}}, std::nullopt},
        // Neither key: both stay empty, and live recognition reads that as no words.
        {R"({})", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {R"({"ready":null,"protocol":null,"segments":null,"silent":null})", std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {R"({"ready":true,"protocol":2,"model":"tiny"})", true, 2, std::nullopt, std::nullopt},
        {R"({"segments":[{"text":"caf\u00e9","end":2,"start":1.5,"speaker":"A"}]})", std::nullopt,
         std::nullopt, Words{{1.5, 2.0, "café"}}, std::nullopt},
        {R"({"segments":[{"start":0,"end":0.3,"text":"\"q\" \\ \u0001"}]})", std::nullopt, std::nullopt,
         Words{{0.0, 0.3, "\"q\" \\ \x01"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const LocalWhisperReply reply = LocalWhisperReply::decode(c.line);
        EXPECT_EQ(reply.ready, c.ready);
        EXPECT_EQ(reply.protocol, c.protocol);
        EXPECT_EQ(reply.segments, c.segments);
        EXPECT_EQ(reply.silent, c.silent);
    }
}

TEST(LocalWhisperReply, RefusesLinesThatAreNotReplies) {
    const std::string lines[] = {
        "not json",
        "",
        R"({"segments":[)",
        R"([{"ready":true}])",
        R"("ready")",
        R"({"ready":"yes","protocol":1})",
        R"({"ready":true,"protocol":1.5})",
        R"({"ready":true,"protocol":"1"})",
        R"({"segments":{}})",
        R"({"silent":1})",
        // A word needs all three keys, so one incomplete word spoils the line.
        R"({"segments":[{"start":0,"end":1,"text":"ok"},{"start":1,"end":2}]})",
        R"({"segments":[{"start":0,"text":"a"}]})",
        R"({"segments":[{"end":1,"text":"a"}]})",
        R"({"segments":[{"start":"0","end":1,"text":"a"}]})",
        R"({"segments":[{"start":0,"end":1,"text":null}]})",
        // Reply lines are UTF-8.
        "{\"segments\":[{\"start\":0,\"end\":1,\"text\":\"\xff\"}]}",
        "{\"segments\":[{\"start\":0,\"end\":1,\"text\":\"\xc3\"}]}",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_THROW(LocalWhisperReply::decode(line), platform::JsonDecodeError);
    }
}

TEST(LocalWhisperWord, EncodesWithTheKeysItDecodes) {
    const LocalWhisperWord word{0.25, 1.5, " hello"};
    const platform::Json json = word.toJson();
    EXPECT_EQ(platform::writeJson(json), R"({"end":1.5,"start":0.25,"text":" hello"})");
    EXPECT_EQ(LocalWhisperWord::fromJson(json, ""), word);
    EXPECT_NE(word, (LocalWhisperWord{0.25, 1.5, "hello"}));
}

} // namespace
} // namespace vellorquin
