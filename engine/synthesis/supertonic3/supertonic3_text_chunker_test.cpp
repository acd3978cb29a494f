#include "engine/synthesis/supertonic3/supertonic3_text_chunker.h"
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace chunker = Supertonic3TextChunker;
using Chunks = std::vector<std::string>;

std::string letters(std::size_t count, char letter = 'a') {
    return std::string(count, letter);
}

TEST(Supertonic3TextChunker, ChunksByParagraphSentenceCommaAndWord) {
    // Sentences of 39, 42 and 10 characters.
    const std::string first = letters(38) + ".";
    const std::string second = letters(41, 'b') + ".";
    const std::string third = letters(9, 'c') + ".";
    struct Case {
        const char* name;
        std::string text;
        int maxLen;
        Chunks expected;
    };
    const std::vector<Case> cases = {
        {"blank", " \t\n \n", 70, {}},
        {"two short sentences", "  Hello there. How are you?\n", 70, {"Hello there. How are you?"}},
        {"sentences packed greedily", first + " " + second + " " + third, 70, {first, second + " " + third}},
        {"paragraphs never merge", "One.\n  \nTwo.", 70, {"One.", "Two."}},
        {"a single line break is no paragraph break", "One.\nTwo.", 70, {"One.\nTwo."}},
        {"abbreviations do not end sentences",
         "Dr. Smith met Mr. Jones there. " + letters(50),
         40,
         {"Dr. Smith met Mr. Jones there.", letters(50)}},
        {"abbreviations are case-sensitive",
         "see E.G. this one now. " + letters(30),
         20,
         {"see E.G.", "this one now.", letters(30)}},
        {"commas when a sentence is too long",
         "aaaa bbbb, cccc dddd, eeee ffff.",
         12,
         {"aaaa bbbb", "cccc dddd", "eeee ffff."}},
        {"commas joined with comma and space", "aa, bb, cc", 6, {"aa, bb", "cc"}},
        {"words when a comma piece is too long", "aaaa bbbb cccc dddd", 9, {"aaaa bbbb", "cccc dddd"}},
        {"an over-long word is a chunk of its own", "x " + letters(12) + " y", 5, {"x", letters(12), "y"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chunker::chunk(c.text, c.maxLen), c.expected) << c.name;
}

TEST(Supertonic3TextChunker, SeventyCharactersAreOneChunkSeventyOneAreNot) {
    const std::string seventy = letters(30) + " " + letters(38, 'b') + ".";
    ASSERT_EQ(seventy.size(), 70u);
    EXPECT_EQ(chunker::chunk(seventy, 70), Chunks{seventy});
    const std::string seventyOne = letters(31) + ", " + letters(37, 'b') + ".";
    EXPECT_EQ(chunker::chunk(seventyOne, 70), (Chunks{letters(31), letters(37, 'b') + "."}));
}

TEST(Supertonic3TextChunker, UnmarkedJapaneseStaysOneChunk) {
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "\u3042";
    EXPECT_EQ(chunker::chunk(text, 57), Chunks{text});
}

TEST(Supertonic3TextChunker, CountsCharactersNotBytes) {
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "e\u0301"; // one character each
    EXPECT_EQ(chunker::chunk(text + " " + text, 21), Chunks{text + " " + text});
    EXPECT_EQ(chunker::chunk(text + " " + text, 20), (Chunks{text, text}));
}

TEST(Supertonic3TextChunker, SentencesKeepTheirTrailingWhiteSpace) {
    EXPECT_EQ(chunker::splitSentences("Hi.  There!\tYes"), (Chunks{"Hi.  ", "There!\t", "Yes"}));
    EXPECT_EQ(chunker::splitSentences("no mark"), Chunks{"no mark"});
    EXPECT_EQ(chunker::splitSentences("Use e.g. this"), Chunks{"Use e.g. this"});
    EXPECT_EQ(chunker::splitSentences("It was vs. them. Ok"), (Chunks{"It was vs. them. ", "Ok"}));
}

TEST(Supertonic3TextChunker, ParagraphsAreTheTextBetweenBreaks) {
    EXPECT_EQ(chunker::splitParagraphs("a\n\nb\n \t\nc"), (Chunks{"a", "b", "c"}));
    EXPECT_EQ(chunker::splitParagraphs("\n\na"), (Chunks{"", "a"}));
    EXPECT_EQ(chunker::splitParagraphs("a\n\n"), Chunks{"a"});
    EXPECT_EQ(chunker::splitParagraphs("plain"), Chunks{"plain"});
}

TEST(Supertonic3TextChunker, LongTextsChunkWithinTheLimit) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "Word number " + std::to_string(i) + (i % 7 == 6 ? ". " : ", ");
    const Chunks chunks = chunker::chunk(text, 70);
    ASSERT_FALSE(chunks.empty());
    for (const std::string& chunk : chunks)
        EXPECT_LE(platform::unicode::characterCount(chunk), 70u) << chunk;
}

} // namespace
} // namespace corvenna
