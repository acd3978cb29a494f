#include "engine/synthesis/neutts/neu_tts_bpe_tokenizer.h"
#include "engine/synthesis/neutts/neu_tts_prompt.h"
#include "testing/temp_dir.h"
#include "testing/tiny_neu_tts_set.h"

#include <gtest/gtest.h>
#include <memory>

namespace corvenna {
namespace {

namespace tiny = testing_support::neu_tts;
using Ids = std::vector<std::int64_t>;
using NeuTtsPrompt::PromptError;
using NeuTtsPrompt::SpeakerReference;

class NeuTtsPromptTest : public ::testing::Test {
protected:
    static std::unique_ptr<NeuTtsBpeTokenizer> tokenizer(const std::string& without = {}) {
        testing_support::TempDir folder;
        testing_support::writeFile(folder / "tokenizer.json", tiny::tokenizerJson(without));
        return std::make_unique<NeuTtsBpeTokenizer>(folder / "tokenizer.json");
    }
    static std::string failure(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                               const SpeakerReference& reference, std::string_view emotion) {
        try {
            NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
        } catch (const PromptError& error) {
            return error.what();
        }
        return "no error";
    }

    const std::unique_ptr<NeuTtsBpeTokenizer> tokenizer_ = tokenizer();
};

TEST_F(NeuTtsPromptTest, NeutralJoinsTranscriptAndTextWithOneSpace) {
    const SpeakerReference reference{{0, 7, 65535}, "hello"};
    EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer_, "world", reference, "neutral"),
              (Ids{tiny::textStartId, tiny::helloId, tiny::spaceWorldId, tiny::textEndId, tiny::speechStartId,
                   tiny::speechBaseId, tiny::speechBaseId + 7, tiny::speechBaseId + 65535}));
    // An empty text still encodes the transcript and the space.
    EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer_, "", {{}, "hello"}, "neutral"),
              (Ids{tiny::textStartId, tiny::helloId, 32, tiny::textEndId, tiny::speechStartId}));
}

TEST_F(NeuTtsPromptTest, AnEmotionTokenSitsBetweenTranscriptAndText) {
    const Ids text = tokenizer_->encode("world");
    Ids expected = {tiny::textStartId, tiny::helloId, tiny::sadId};
    expected.insert(expected.end(), text.begin(), text.end());
    expected.insert(expected.end(), {tiny::textEndId, tiny::speechStartId, tiny::speechBaseId + 3});
    EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer_, "world", {{3}, "hello"}, "sad"), expected);
    EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer_, "", {{}, ""}, "angry"),
              (Ids{tiny::textStartId, tiny::angryId, tiny::textEndId, tiny::speechStartId}));
}

TEST_F(NeuTtsPromptTest, RefusesEmotionsOutsideTheListFirst) {
    const auto bare = tokenizer("<|speech_0|>");
    for (const char* emotion : {"Neutral", "calm", ""}) {
        EXPECT_EQ(failure(*bare, "hi", {{}, ""}, emotion),
                  "Unknown emotion '" + std::string(emotion) +
                      "'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    }
}

TEST_F(NeuTtsPromptTest, NormalisesQuotesAndCompatibilityForms) {
    const SpeakerReference reference{{}, "\u2018a\u2019"};
    EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer_, "\u201Chi\u201D", reference, "neutral"),
              NeuTtsPrompt::buildIds(*tokenizer_, "\"hi\"", {{}, "'a'"}, "neutral"));
    EXPECT_EQ(
        NeuTtsPrompt::buildIds(*tokenizer_, "\uFF48\uFF45\uFF4C\uFF4C\uFF4F \uFB01", {{}, ""}, "neutral"),
        NeuTtsPrompt::buildIds(*tokenizer_, "hello fi", {{}, ""}, "neutral"));
    EXPECT_EQ(NeuTtsPrompt::normalized(" \u2018x\u2019  "), " 'x'  "); // nothing trimmed
}

TEST_F(NeuTtsPromptTest, AcceptsSevenHundredSixtyEightIdsAndNoMore) {
    // Three markers and the space leave 764 ids for the reference.
    const SpeakerReference fits{std::vector<std::int32_t>(764, 5), ""};
    EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer_, "", fits, "neutral").size(), 768u);
    SpeakerReference over = fits;
    over.codes.push_back(5);
    EXPECT_EQ(failure(*tokenizer_, "", over, "neutral"),
              "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
    try {
        NeuTtsPrompt::buildIds(*tokenizer_, "", over, "neutral");
    } catch (const PromptError& error) {
        EXPECT_EQ(error.kind(), PromptError::Kind::promptTooLong);
    }
}

TEST_F(NeuTtsPromptTest, NamesTheFirstMissingSpecialToken) {
    struct Case {
        std::string without;
        std::string emotion;
    };
    for (const Case& c :
         {Case{"<|SAD|>", "sad"}, Case{"<|speech_0|>", "sad"}, Case{"<|TEXT_PROMPT_START|>", "sad"},
          Case{"<|TEXT_PROMPT_END|>", "neutral"}, Case{"<|SPEECH_GENERATION_START|>", "happy"}}) {
        EXPECT_EQ(failure(*tokenizer(c.without), "hi", {{}, ""}, c.emotion),
                  "Special token " + c.without + " missing from tokenizer vocabulary");
    }
}

TEST_F(NeuTtsPromptTest, SpecialTokensComeFromAddedTokensThenTheVocabulary) {
    EXPECT_EQ(NeuTtsPrompt::special(*tokenizer_, "<|SAD|>"), tiny::sadId);
    EXPECT_EQ(NeuTtsPrompt::special(*tokenizer_, "hello"), tiny::helloId);
}

TEST_F(NeuTtsPromptTest, ExtractsTheCodesOfSpeechIdsOnly) {
    const std::int64_t base = tiny::speechBaseId;
    EXPECT_TRUE(NeuTtsPrompt::extractCodes(*tokenizer_, {}).empty());
    EXPECT_TRUE(NeuTtsPrompt::extractCodes(*tokenizer_, {tiny::helloId, tiny::speechEndId}).empty());
    EXPECT_EQ(NeuTtsPrompt::extractCodes(
                  *tokenizer_, {base + 4, base - 1, base + 65535, base + 65536, tiny::speechEndId, base}),
              (std::vector<std::int32_t>{4, 65535, 0}));
    try {
        NeuTtsPrompt::extractCodes(*tokenizer("<|speech_0|>"), {base});
        FAIL() << "no error";
    } catch (const PromptError& error) {
        EXPECT_STREQ(error.what(), "Special token <|speech_0|> missing from tokenizer vocabulary");
    }
}

TEST_F(NeuTtsPromptTest, UnknownSpeakerListsThePresetSpeakers) {
    EXPECT_STREQ(PromptError::unknownSpeaker("bob").what(),
                 "Unknown speaker 'bob'. Available: emily, arthur, nora, felix");
}

TEST(NeuTtsSpeakerReference, ReadsBothKeysAndIgnoresOthers) {
    const auto json = platform::parseJson(R"({"codes": [1, 65535], "text": "Hi.", "speaker": "x"})");
    const SpeakerReference reference = SpeakerReference::fromJson(json);
    EXPECT_EQ(reference, (SpeakerReference{{1, 65535}, "Hi."}));
    EXPECT_EQ(SpeakerReference::fromJson(reference.toJson()), reference);
    EXPECT_EQ(reference.toJson(), platform::parseJson(R"({"codes": [1, 65535], "text": "Hi."})"));
    for (const char* bad : {R"({"codes": [1]})", R"({"text": ""})", R"({"codes": ["1"], "text": ""})",
                            R"({"codes": [1.5], "text": ""})", R"([])"})
        EXPECT_THROW(SpeakerReference::fromJson(platform::parseJson(bad)), platform::JsonDecodeError) << bad;
}

} // namespace
} // namespace corvenna
