#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_text_chunker.h"
#include "testing/protobuf_writer.h"

#include <gtest/gtest.h>

namespace corvenna::PocketTtsSynthesizer {
namespace {

using Strings = std::vector<std::string>;
constexpr auto english = PocketTtsLanguage::english;
constexpr auto french = PocketTtsLanguage::french24L;

// One piece per letter, so a text's token count is its length plus the word marks.
SentencePieceTokenizer letterTokenizer() {
    std::vector<std::pair<std::string, float>> pieces = {{"▁", -1}, {".", -1}, {",", -1}};
    for (char c = 'a'; c <= 'z'; ++c)
        pieces.emplace_back(std::string(1, c), -1);
    for (char c = 'A'; c <= 'Z'; ++c)
        pieces.emplace_back(std::string(1, c), -1);
    return SentencePieceTokenizer(testing_support::sentencePieceModel(pieces));
}

TEST(PocketTtsText, SplitsSentencesAroundAbbreviationsInitialsAndDecimals) {
    struct Case {
        std::string text;
        PocketTtsLanguage language;
        Strings expected;
    } cases[] = {
        {"Dr. Smith arrived. He left!", english, {"Dr. Smith arrived.", "He left!"}},
        {"It costs 3.50 dollars.", english, {"It costs 3.50 dollars."}},
        {"J. R. Smith spoke.", english, {"J. R. Smith spoke."}},
        {"e.g. this", english, {"e.", "g.", "this"}},
        {"Mme. Dupont est là.", french, {"Mme. Dupont est là."}},
        {"Mme. Dupont est là.", english, {"Mme.", "Dupont est là."}},
        {"Really?!", english, {"Really?", "!"}},
        {"  \n ", english, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitSentences(c.text, c.language), c.expected) << c.text;
    EXPECT_EQ(splitAtClauseBoundaries("1,000 apples, 2 pears; done"),
              (Strings{"1,000 apples,", "2 pears;", "done"}));
}

TEST(PocketTtsText, NormalisesForTokenising) {
    struct Case {
        std::string text;
        bool mid;
        PocketTtsLanguage language;
        std::string normalized;
        int framesAfterEos;
    } cases[] = {
        {"hello world,", false, english, "        Hello world.", 3},
        {"one two three four five six", false, english, "One two three four five six.", 1},
        {"one two three four five six", true, english, "one two three four five six", 1},
        {"Wow!", false, english, "        Wow!", 3},
        {"", false, english, "        ", 3},
        {"ßtraße ist", false, english, "        SStraße ist.", 3},
        {"\u201Cquoted\u201D \u2018it\u2019", true, english, "\"quoted\" 'it'", 1},
        {"\u00ABoui\u00BB\u00A0non", true, french, "\"oui\" non", 1},
        {"\u00ABoui\u00BB", true, english, "\u00ABoui\u00BB", 1},
        {" a \t\n b ", true, english, "a b", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeText(c.text, c.mid, c.language), std::pair(c.normalized, c.framesAfterEos))
            << c.text;
}

TEST(PocketTtsText, BudgetsTheCache) {
    EXPECT_EQ(estimateRequiredCacheFrames("a b c"), 44);
    EXPECT_EQ(estimateRequiredCacheFrames("a b c d e f g h i j"), 88);
    EXPECT_EQ(estimateRequiredCacheFrames(""), 25);
    EXPECT_EQ(effectiveMaxTokensPerChunk(50, 200), 50);
    EXPECT_EQ(effectiveMaxTokensPerChunk(50, 480), 31);
    EXPECT_EQ(effectiveMaxTokensPerChunk(50, 510), 1);
    struct Case {
        int requested, position;
        std::string message;
    } failures[] = {
        {50, 511,
         "Processing failed: PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too "
         "little "
         "room for generation"},
        {0, 0, "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero"},
        {5, -1, "Processing failed: PocketTTS voice cache position cannot be negative"},
    };
    for (const auto& c : failures) {
        try {
            effectiveMaxTokensPerChunk(c.requested, c.position);
            ADD_FAILURE() << c.message;
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    PocketTtsVoiceData prompt{std::vector<float>(125 * 1024), 125, std::nullopt};
    EXPECT_EQ(voiceCachePosition(prompt), 126);
    EXPECT_EQ(voiceCachePosition(PocketTtsVoiceData{}), 0);
    PocketTtsVoiceCacheSnapshot snapshot{{{{}, 40}, {{}, 43}}, 43};
    EXPECT_EQ(voiceCachePosition({{}, 0, snapshot}), 43);
    EXPECT_EQ(voiceCachePosition({{}, 0, PocketTtsVoiceCacheSnapshot{{}, 17}}), 17);
}

TEST(PocketTtsText, ChunksFitTheBudgets) {
    const auto tokenizer = letterTokenizer();
    EXPECT_EQ(chunkTextWithMetadata("", tokenizer, 50, 50, std::nullopt, english),
              (std::vector<TextChunk>{{"", false}}));
    EXPECT_EQ(chunkTextWithMetadata("Hi there. Go now.", tokenizer, 100, 100, std::nullopt, english),
              (std::vector<TextChunk>{{"Hi there. Go now.", false}}));
    EXPECT_EQ(chunkTextWithMetadata("Hi there. Go now.", tokenizer, 100, 12, std::nullopt, english),
              (std::vector<TextChunk>{{"Hi there.", false}, {"Go now.", false}}));
    const std::string word(300, 'a');
    EXPECT_EQ(chunkTextWithMetadata(word, tokenizer, 40, 40, std::nullopt, english),
              (std::vector<TextChunk>{{word, false}}));
    const auto cut =
        chunkTextWithMetadata("aaaa bbbb cccc dddd eeee ffff gggg", tokenizer, 20, 20, std::nullopt, english);
    ASSERT_GE(cut.size(), 2u);
    EXPECT_FALSE(cut.front().isMidSentence);
    for (std::size_t i = 1; i < cut.size(); ++i)
        EXPECT_TRUE(cut[i].isMidSentence) << i;
    for (const auto& chunk : cut)
        EXPECT_LE(tokenizer.encode(normalizeText(chunk.text, chunk.isMidSentence, english).first).size(),
                  20u);
}

TEST(PocketTtsText, WordSplitsBorrowAWordForAnOrphan) {
    const auto tokenizer = letterTokenizer();
    const ChunkBudget budget{tokenizer, 16, std::nullopt, english};
    EXPECT_EQ(splitAtWordBoundaries("aa bb cc dd", budget), (Strings{"aa bb", "cc dd"}));
    EXPECT_EQ(splitAtWordBoundaries("single", budget), Strings{"single"});
}

TEST(PocketTtsText, LongTextsFitTheCacheAfterTheVoice) {
    const auto tokenizer = letterTokenizer();
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "word number. ";
    const int position = 200;
    const int limit = effectiveMaxTokensPerChunk(512, position);
    for (const auto& chunk : chunkTextWithMetadata(text, tokenizer, limit, 50, position, english)) {
        const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, english).first;
        const int tokens = static_cast<int>(tokenizer.encode(normalized).size());
        EXPECT_LE(tokens + position + estimateRequiredCacheFrames(normalized), 512);
    }
}

} // namespace
} // namespace corvenna::PocketTtsSynthesizer
