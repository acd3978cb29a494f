#include "worker/reply_format.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vellorquin::live {
namespace {

std::string escaped(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(ReplyFormat, FixedLines) {
    EXPECT_EQ(readyLine(), "{\"ready\":true,\"protocol\":1}\n");
    EXPECT_EQ(readyLine().size(), 27u + 1u);
    EXPECT_EQ(silentLine(), "{\"segments\":[],\"silent\":true}\n");
    EXPECT_EQ(silentLine().size(), 29u + 1u);
    EXPECT_EQ(transcriptionLine({}), "{\"segments\":[]}\n");
}

TEST(ReplyFormat, WritesSegmentsWithTheirTimesInSeconds) {
    const std::vector<Segment> segments = {{0, 42, "Hello"}, {42, 90, "world"}};
    EXPECT_EQ(transcriptionLine(segments), "{\"segments\":[{\"start\":0,\"end\":0.42,\"text\":\"Hello\"},"
                                           "{\"start\":0.42,\"end\":0.9,\"text\":\"world\"}]}\n");
    const std::vector<Segment> one = {{0, 150, " yes"}};
    EXPECT_EQ(transcriptionLine(one), "{\"segments\":[{\"start\":0,\"end\":1.5,\"text\":\" yes\"}]}\n");
}

TEST(ReplyFormat, SecondsLikeAStandardStreamInTheClassicLocale) {
    struct Case {
        int64_t hundredths;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},       {7, "0.07"},       {10, "0.1"},         {150, "1.5"},  {1234, "12.34"}, {1600, "16"},
        {25600, "256"}, {99999, "999.99"}, {123456, "1234.56"}, {-5, "-0.05"}, {3000, "30"}};
    for (const Case& c : cases)
        EXPECT_EQ(formatSeconds(c.hundredths), c.text) << c.hundredths;

    // A decimal comma in the global locale must not leak into the protocol.
    try {
        const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
        EXPECT_EQ(formatSeconds(1234), "12.34");
        std::locale::global(previous);
    } catch (const std::runtime_error&) {
        // The locale is not installed here; the classic-locale cases above still hold.
    }
}

TEST(ReplyFormat, LeavesOutEmptyAndBackwardSegmentsWithoutStrayCommas) {
    const std::vector<Segment> segments = {
        {10, 10, "same time"}, {0, 20, "first"}, {30, 40, ""},          {50, 40, "backwards"},
        {40, 60, "second"},    {60, 70, ""},     {70, 70, "same time"},
    };
    EXPECT_EQ(transcriptionLine(segments), "{\"segments\":[{\"start\":0,\"end\":0.2,\"text\":\"first\"},"
                                           "{\"start\":0.4,\"end\":0.6,\"text\":\"second\"}]}\n");
    const std::vector<Segment> none = {{5, 5, "x"}, {1, 2, ""}};
    EXPECT_EQ(transcriptionLine(none), "{\"segments\":[]}\n");
}

TEST(ReplyFormat, LooksAtTheFirst256SegmentsOnly) {
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i)
        texts.push_back("w" + std::to_string(i));
    std::vector<Segment> segments;
    for (int i = 0; i < 300; ++i)
        segments.push_back({i, i + 1, texts[static_cast<std::size_t>(i)]});
    segments[0].t1 = 0; // skipped, and does not make room for segment 256

    const nlohmann::json reply = nlohmann::json::parse(transcriptionLine(segments));
    ASSERT_EQ(reply["segments"].size(), 255u);
    EXPECT_EQ(reply["segments"].front()["text"], "w1");
    EXPECT_EQ(reply["segments"].back()["text"], "w255");
}

TEST(ReplyFormat, EscapesQuotesBackslashesAndControlBytes) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"tab\there", "\"tab\\u0009here\""},
        {"line\nfeed", "\"line\\u000afeed\""},
        {"\r\x01\x1f", "\"\\u000d\\u0001\\u001f\""},
        {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
        {"slash / and delete \x7f", "\"slash / and delete \x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escaped(c.text), c.json) << c.text;
        EXPECT_EQ(nlohmann::json::parse(c.json).get<std::string>(), c.text);
    }
}

// Tokens can carry part of a character, so the library's text need not be valid UTF-8. Each ill-formed
// sequence becomes one U+FFFD and the line stays valid JSON.
TEST(ReplyFormat, ReplacesIllFormedUtf8) {
    const std::string r = "\xef\xbf\xbd";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"lone continuation byte", "a\x80z", "a" + r + "z"},
        {"byte that never starts a character", "\xff", r},
        {"truncated three-byte character", "\xe2\x82z", r + "z"},
        {"truncated at the end", "ok\xe2\x82", "ok" + r},
        {"truncated four-byte character", "\xf0\x9f\x98", r},
        {"overlong slash", "\xc0\xaf", r + r},
        {"overlong three-byte form", "\xe0\x80\xaf", r + r + r},
        {"surrogate", "\xed\xa0\x80", r + r + r},
        {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
        {"lead byte F5", "\xf5\x80", r + r},
        {"lead followed by a quote", "\xc3\"", r + "\\\""},
        {"valid neighbours kept", "\xc3\xa9\x80\xc3\xa9", "\xc3\xa9" + r + "\xc3\xa9"},
    };
    for (const Case& c : cases) {
        const std::string json = escaped(c.text);
        EXPECT_EQ(json, "\"" + c.expected + "\"") << c.name;
        EXPECT_TRUE(nlohmann::json::accept(json)) << c.name;
    }
}

TEST(ReplyFormat, CutsLongTextsAtACharacterBoundary) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t keptBytes;
    };
    const Case cases[] = {
        {"short text", "hello", 5},
        {"exactly 512 bytes", std::string(512, 'a'), 512},
        {"600 ASCII bytes", std::string(600, 'a'), 512},
        {"two-byte characters end on the bound", repeat("\xc3\xa9", 300), 512},
        {"three-byte character across the bound", repeat("\xe2\x82\xac", 200), 510},
        {"four-byte characters end on the bound", repeat("\xf0\x9f\x98\x80", 150), 512},
        {"four-byte character across the bound", "a" + repeat("\xf0\x9f\x98\x80", 150), 509},
        {"ill-formed bytes count one by one", std::string(600, '\xff'), 512},
    };
    for (const Case& c : cases) {
        const std::string_view cut = cutSegmentText(c.text);
        EXPECT_EQ(cut.size(), c.keptBytes) << c.name;
        EXPECT_EQ(cut, std::string_view(c.text).substr(0, c.keptBytes)) << c.name;
    }
}

TEST(ReplyFormat, LongSegmentTextIsCutBeforeEscaping) {
    const std::string text = std::string(511, '"') + "\xe2\x82\xac" + "tail";
    const std::vector<Segment> segments = {{0, 100, text}};
    const nlohmann::json reply = nlohmann::json::parse(transcriptionLine(segments));
    EXPECT_EQ(reply["segments"][0]["text"], std::string(511, '"'));
}

TEST(ReplyFormat, EveryLineIsValidJsonWithTheClientsFields) {
    std::string bytes;
    for (int b = 1; b < 256; ++b) {
        if (b != ' ')
            bytes += static_cast<char>(b);
    }
    const std::string cjk = repeat("\xe6\x97\xa5", 300);
    const std::vector<Segment> segments = {{0, 250, bytes}, {250, 1600, cjk}};
    const std::string line = transcriptionLine(segments);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find(' '), std::string::npos);

    const nlohmann::json reply = nlohmann::json::parse(line);
    ASSERT_TRUE(reply["segments"].is_array());
    ASSERT_EQ(reply["segments"].size(), 2u);
    for (const nlohmann::json& segment : reply["segments"]) {
        EXPECT_TRUE(segment["start"].is_number());
        EXPECT_TRUE(segment["end"].is_number());
        EXPECT_TRUE(segment["text"].is_string());
    }
    EXPECT_DOUBLE_EQ(reply["segments"][1]["end"].get<double>(), 16.0);
    EXPECT_EQ(reply["segments"][1]["text"], repeat("\xe6\x97\xa5", 170));
}

} // namespace
} // namespace vellorquin::live
