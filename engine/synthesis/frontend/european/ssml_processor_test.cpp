#include "engine/synthesis/frontend/european/ssml_processor.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

using Strings = std::vector<std::string>;

TEST(SSMLProcessor, TextWithoutMarkupComesBackIdentical) {
    const auto result = SSMLProcessor::process("Tom & Jerry > all");
    EXPECT_EQ(result.text, "Tom & Jerry > all");
    EXPECT_TRUE(result.phoneticOverrides.empty());
}

TEST(SSMLProcessor, ReplacesEachElement) {
    struct Case {
        std::string text;
        std::string result;
    };
    const Case cases[] = {
        {"See the <sub alias=\"World Wide Web\">WWW</sub> now.", "See the World Wide Web now."},
        {"<say-as interpret-as=\"cardinal\">42</say-as> apples", "forty-two apples"},
        {"On <say-as interpret-as='date' format='dmy'>25/12/2024</say-as>.",
         "On twenty-fifth December twenty twenty-four."},
        {"<say-as interpret-as='currency'> 5 </say-as>", " 5 "},
        {"a<sub alias=''>gone</sub>b", "ab"},
        {"<speak>Hello <sub alias='there'>x</sub></speak>", "<speak>Hello there</speak>"},
        {"<break time='1s'/> <phoneme>x</phoneme> 1 < 2 > 0",
         "<break time='1s'/> <phoneme>x</phoneme> 1 < 2 > 0"},
        {"<sub alias='&amp;'>and</sub>", "&amp;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SSMLProcessor::process(c.text).text, c.result) << c.text;
}

TEST(SSMLProcessor, RecordsPhonemeOverrides) {
    const auto result = SSMLProcessor::process(
        "Say <PHONEME Alphabet='x' PH=\" t\xC9\x99 me\xC9\xAA  to\xCA\x8A \">\ttomato </phoneme>.");
    EXPECT_EQ(result.text, "Say \ttomato .");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    const auto& o = result.phoneticOverrides[0];
    EXPECT_EQ(o.wordIndex, 1);
    EXPECT_EQ(o.tokens, (Strings{"t\xC9\x99", "me\xC9\xAA", "to\xCA\x8A"}));
    EXPECT_EQ(o.raw, " t\xC9\x99 me\xC9\xAA  to\xCA\x8A ");
    EXPECT_EQ(o.scalarTokens.size(), 13u);
    EXPECT_EQ(o.scalarTokens[0], " ");
    EXPECT_EQ(o.scalarTokens[2], "\xC9\x99");
    EXPECT_EQ(o.word, "tomato");
}

TEST(SSMLProcessor, APhValueWithoutSpacesIsOneToken) {
    const auto result = SSMLProcessor::process("<phoneme ph='abc'>x</phoneme><phoneme ph='  '>y</phoneme>");
    ASSERT_EQ(result.phoneticOverrides.size(), 2u);
    EXPECT_EQ(result.phoneticOverrides[1].tokens, Strings{"abc"});
    EXPECT_EQ(result.phoneticOverrides[1].scalarTokens, (Strings{"a", "b", "c"}));
    EXPECT_EQ(result.phoneticOverrides[0].tokens, Strings{""}) << "a blank value gives one empty token";
    EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 0) << "glued to the word before, sharing its index";
}

TEST(SSMLProcessor, CountsWordsOfTheResultText) {
    struct Case {
        std::string text;
        std::vector<std::int64_t> indices;
    };
    const Case cases[] = {
        {"Hello world <phoneme ph='x'>a</phoneme>", {2}},
        {"Hello world<phoneme ph='x'>a</phoneme>", {1}},
        {"<phoneme ph='x'>one two</phoneme> <phoneme ph='y'>three</phoneme>", {0, 2}},
        {"<sub alias='one two three'>x</sub> <phoneme ph='y'>four</phoneme>", {3}},
        {"don't <phoneme ph='x'>a</phoneme>", {1}},
        {"don\xE2\x80\x99t <phoneme ph='x'>a</phoneme>", {2}},
        {"l\xCA\xBC"
         "a <phoneme ph='x'>a</phoneme>",
         {1}},
        {"\xF0\x9F\x98\x80 <phoneme ph='x'>a</phoneme>", {1}},
        {"7 # <phoneme ph='x'>a</phoneme>", {2}},
        {"a, b. <phoneme ph='x'>a</phoneme>", {2}},
        {"<say-as interpret-as='cardinal'>21</say-as> <phoneme ph='x'>a</phoneme>",
         {2}}, // twenty-one: two words
        {"<phoneme ph='x'>a</phoneme><phoneme ph='y'>b</phoneme>", {0, 0}},
    };
    for (const Case& c : cases) {
        const auto result = SSMLProcessor::process(c.text);
        std::vector<std::int64_t> indices;
        for (const auto& o : result.phoneticOverrides)
            indices.push_back(o.wordIndex);
        EXPECT_EQ(indices, c.indices) << c.text;
    }
}

TEST(SSMLProcessor, EqualIndicesKeepTheLaterElementFirst) {
    const auto result = SSMLProcessor::process("<phoneme ph='x'>a</phoneme><phoneme ph='y'>b</phoneme>");
    ASSERT_EQ(result.phoneticOverrides.size(), 2u);
    EXPECT_EQ(result.phoneticOverrides[0].raw, "y");
    EXPECT_EQ(result.phoneticOverrides[1].raw, "x");
}

TEST(SSMLProcessor, InvalidUtf8BecomesReplacementCharacters) {
    const auto result = SSMLProcessor::process("\xFF<sub alias='\xC3'>x</sub>");
    EXPECT_EQ(result.text, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(SSMLProcessor, ThreadsGiveTheSerialResults) {
    const std::string text = "Say <sub alias='hi'>x</sub> <phoneme ph='a b'>w</phoneme> "
                             "<say-as interpret-as='ordinal'>3</say-as> <phoneme ph='c'>v</phoneme>";
    const auto serial = SSMLProcessor::process(text);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 100; ++round)
                EXPECT_EQ(SSMLProcessor::process(text), serial);
        });
    }
    for (auto& thread : threads)
        thread.join();
}

} // namespace
} // namespace corvenna
