#include "app/library/correction_learning.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

using Suggestions = std::vector<CorrectionSuggestion>;

std::string words(const std::string& prefix, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i ? " " : "") + prefix + std::to_string(i);
    return out;
}

TEST(CorrectionLearning, SuggestsChangedRunsFoundInTheRecognizedText) {
    struct Case {
        const char* name;
        std::string original;
        std::string edited;
        std::string recognized; // empty: the same as original
        Suggestions expected;
    };
    const std::vector<Case> cases = {
        {"two words become one",
         "we met at open ai today",
         "we met at OpenAI today",
         "",
         {{"open ai", "OpenAI"}}},
        {"case-only correction",
         "push it to github now",
         "push it to GitHub now",
         "",
         {{"github", "GitHub"}}},
        {"deleted word", "I really like it", "I like it", "", {}},
        {"inserted word", "I like it", "I really like it", "", {}},
        {"six changed words",
         "x one two three four five six y",
         "x 1 2 3 4 5 6 y",
         "",
         {{"one two three four five six", "1 2 3 4 5 6"}}},
        {"seven changed words", "x one two three four five six seven y", "x 1 2 3 4 5 6 7 y", "", {}},
        {"seven new words for one", "x one y", "x 1 2 3 4 5 6 7 y", "", {}},
        {"phrase produced by vocabulary, not recognized",
         "we use PostgreSQL daily",
         "we use Postgres daily",
         "we use postgres daily",
         {}},
        {"phrase only inside a recognized word", "the cat sat", "the dog sat", "the concatenation sat", {}},
        {"phrase found ignoring case",
         "Open AI rocks",
         "OpenAI rocks",
         "open ai rocks",
         {{"Open AI", "OpenAI"}}},
        {"same correction twice",
         "open ai and then open ai",
         "OpenAI and then OpenAI",
         "",
         {{"open ai", "OpenAI"}}},
        {"corrections differing in case are distinct",
         "github and Github",
         "GitHub and GitHub",
         "",
         {{"github", "GitHub"}, {"Github", "GitHub"}}},
        {"punctuation and spacing only", "Hello, world  again", "Hello world! again.", "", {}},
        {"apostrophe and hyphen words",
         "I dont send the e-mail",
         "I don't send the email",
         "",
         {{"dont", "don't"}, {"e-mail", "email"}}},
        {"typographic apostrophe", "I don\u2019t know", "I do not know", "", {{"don\u2019t", "do not"}}},
        {"underscore word", "call snake_case here", "call snakeCase here", "", {{"snake_case", "snakeCase"}}},
        {"empty original", "", "anything", "anything", {}},
        {"empty edited", "anything", "", "anything", {}},
        {"no words at all", "...", "!!!", "...", {}},
        {"reordered words", "red blue", "blue red", "", {{"red blue", "blue red"}}},
        {"non-Latin words", "Москва это город", "Moscow это город", "", {{"Москва", "Moscow"}}},
    };
    for (const Case& c : cases) {
        const std::string& recognized = c.recognized.empty() ? c.original : c.recognized;
        EXPECT_EQ(CorrectionLearning::suggestions(c.original, c.edited, recognized), c.expected) << c.name;
    }
}

TEST(CorrectionLearning, WordLimitIsFiveHundredPerText) {
    const std::string limit = words("w", 499) + " wrong";
    const std::string fixed = words("w", 499) + " right";
    EXPECT_EQ(CorrectionLearning::suggestions(limit, fixed, limit), (Suggestions{{"wrong", "right"}}));
    const std::string over = limit + " w";
    EXPECT_TRUE(CorrectionLearning::suggestions(over, fixed, over).empty());
    EXPECT_TRUE(CorrectionLearning::suggestions(limit, fixed + " w", limit).empty());
}

TEST(CorrectionLearning, PhrasesAndReplacementsAreAtMostOneHundredFiftyCharacters) {
    struct Case {
        std::size_t phraseLength;
        std::size_t replacementLength;
        bool suggested;
    };
    const Case cases[] = {{150, 1, true}, {151, 1, false}, {1, 150, true}, {1, 151, false}};
    for (const Case& c : cases) {
        // Multi-byte letters: the limit counts characters, not bytes.
        std::string phrase;
        for (std::size_t i = 0; i < c.phraseLength; ++i)
            phrase += "é";
        const std::string replacement(c.replacementLength, 'r');
        const std::string original = "say " + phrase + " now";
        const auto found = CorrectionLearning::suggestions(original, "say " + replacement + " now", original);
        EXPECT_EQ(found.size(), c.suggested ? 1u : 0u) << c.phraseLength << " " << c.replacementLength;
    }
}

TEST(CorrectionLearning, KeepsTheFirstTwentyInTextOrder) {
    std::string original;
    std::string edited;
    for (int i = 0; i < 25; ++i) {
        original += "wrong" + std::to_string(i) + " keep ";
        edited += "right" + std::to_string(i) + " keep ";
    }
    const Suggestions found = CorrectionLearning::suggestions(original, edited, original);
    ASSERT_EQ(found.size(), 20u);
    EXPECT_EQ(found.front(), (CorrectionSuggestion{"wrong0", "right0"}));
    EXPECT_EQ(found.back(), (CorrectionSuggestion{"wrong19", "right19"}));
}

TEST(CorrectionLearning, SuggestionIdentityIgnoresTheCaseOfThePhraseOnly) {
    const CorrectionSuggestion a{"Open AI", "OpenAI"};
    EXPECT_EQ(a.id(), std::string("open ai\0OpenAI", 14));
    EXPECT_EQ(a.id(), (CorrectionSuggestion{"open ai", "OpenAI"}).id());
    EXPECT_NE(a.id(), (CorrectionSuggestion{"open ai", "openai"}).id());
    EXPECT_NE(a, (CorrectionSuggestion{"open ai", "OpenAI"}));
}

} // namespace
} // namespace vellorquin
