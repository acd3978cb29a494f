#include "app/library/text_processing.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

VocabularyEntry entry(std::string phrase, std::string replacement) {
    return VocabularyEntry{platform::Uuid::random(), std::move(phrase), std::move(replacement)};
}

TEST(TextProcessing, ReplacesWholeWordPhrasesIgnoringCase) {
    struct Case {
        const char* name;
        std::vector<VocabularyEntry> entries;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no entries", {}, "open ai", "open ai"},
        {"blank phrase", {entry(" \t\n", "X")}, "a \t\n b", "a \t\n b"},
        {"empty replacement is a hint only", {entry("ai", "")}, "say ai", "say ai"},
        {"replacement of spaces takes part", {entry("um", " ")}, "so um yes", "so   yes"},
        {"punctuation is a boundary", {entry("ai", "AI")}, "Said ai.", "Said AI."},
        {"start and end of text", {entry("ai", "AI")}, "ai", "AI"},
        {"inside a word", {entry("ai", "AI")}, "said maid", "said maid"},
        {"after an underscore", {entry("ai", "AI")}, "my_ai", "my_ai"},
        {"before an underscore", {entry("ai", "AI")}, "ai_model", "ai_model"},
        {"before a number", {entry("ai", "AI")}, "ai2", "ai2"},
        {"after a number", {entry("ai", "AI")}, "2ai", "2ai"},
        {"after a non-Latin letter", {entry("ai", "AI")}, "éai ай-ai", "éai ай-AI"},
        {"next to a number of another script", {entry("ai", "AI")}, "ai٣ ai", "ai٣ AI"},
        {"the Greek ypogegrammeni is part of a word",
         {entry("α", "A")},
         "α\u0345 \u0345α α",
         "α\u0345 \u0345α A"},
        {"another combining mark is not", {entry("α", "A")}, "α\u0301", "A\u0301"},
        {"longest phrase first",
         {entry("ai", "AI"), entry("open ai", "OpenAI")},
         "open ai and ai",
         "OpenAI and AI"},
        {"any letter case",
         {entry("postgres", "PostgreSQL")},
         "POSTGRES, Postgres",
         "PostgreSQL, PostgreSQL"},
        {"first of equal phrases wins", {entry("foo", "A"), entry("FOO", "B")}, "foo FOO Foo", "A A A"},
        {"replacement inserted literally", {entry("x", "$0 \\1")}, "a x b", "a $0 \\1 b"},
        {"replacement not searched again",
         {entry("ai", "open ai"), entry("open ai", "OpenAI")},
         "ai",
         "open ai"},
        {"plus matches literally", {entry("a+b", "sum")}, "a+b aab a+bc", "sum aab a+bc"},
        {"dot matches literally", {entry("a.b", "dot")}, "axb a.b", "axb dot"},
        {"pattern characters in phrase",
         {entry("c++ (v2) [x] ^$|", "cpp")},
         "use c++ (v2) [x] ^$| now",
         "use cpp now"},
        {"non-ASCII letters in any case",
         {entry("café", "Café Central")},
         "CAFÉ, café",
         "Café Central, Café Central"},
        {"characters outside the basic plane", {entry("ai", "AI")}, "🙂 ai 🙂ai", "🙂 AI 🙂AI"},
        {"phrase with an emoji", {entry("🙂 ok", "fine")}, "a 🙂 ok b", "a fine b"},
        {"line breaks kept", {entry("sig", "Best,\nMe")}, "thanks\nsig\n", "thanks\nBest,\nMe\n"},
        {"multi-word phrase across a line break is not a match",
         {entry("open ai", "OpenAI")},
         "open\nai",
         "open\nai"},
        {"nothing matches leaves the bytes alone", {entry("ai", "AI")}, "\xFF said", "\xFF said"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextProcessing::replaceVocabulary(c.text, c.entries), c.expected) << c.name;
    }
}

TEST(TextProcessing, ManyEntriesCompileIntoOnePass) {
    std::vector<VocabularyEntry> entries;
    for (int i = 0; i < 300; ++i)
        entries.push_back(entry("term" + std::to_string(i), "T" + std::to_string(i)));
    EXPECT_EQ(TextProcessing::replaceVocabulary("term1 term10 term100 term1000", entries),
              "T1 T10 T100 term1000");
}

// Compiled patterns are kept between calls: an edited vocabulary applies from the next call on, also after
// more lists than are kept have been used in between.
TEST(TextProcessing, AnEditedVocabularyAppliesAtOnce) {
    const std::string text = "kubectl kube Kube";
    const std::vector<VocabularyEntry> before{entry("kubectl", "K8s CLI")};
    EXPECT_EQ(TextProcessing::replaceVocabulary(text, before), "K8s CLI kube Kube");
    EXPECT_EQ(TextProcessing::replaceVocabulary(text, {entry("kube", "Kube")}), "kubectl Kube Kube");
    EXPECT_EQ(TextProcessing::replaceVocabulary(text, {entry("kubectl", "kc")}), "kc kube Kube");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(TextProcessing::replaceVocabulary(text, {entry("kube" + std::to_string(i), "x")}), text);
    EXPECT_EQ(TextProcessing::replaceVocabulary(text, before), "K8s CLI kube Kube");
}

TEST(TextProcessing, WordErrorRate) {
    struct Case {
        const char* reference;
        const char* hypothesis;
        double expected;
    };
    const Case cases[] = {
        {"", "", 0.0},
        {"", "x", 1.0},
        {"...", "x", 1.0},
        {"a b", "", 1.0},
        {"a b c", "a x c", 1.0 / 3.0},
        {"a", "a b c", 2.0},
        {"a b c", "a c", 1.0 / 3.0},
        {"Hello, World!", "hello world", 0.0},
        {"Don't stop - now!", "don t stop now", 0.0},
        {"snake_case", "snake case", 0.0},
        {"2 apples", "two apples", 0.5},
        {"caf\xC3\xA9 au lait", "CAFE\xCC\x81 au lait", 0.0},
        {"STRASSE", "strasse", 0.0},
        {"one two three four", "four three two one", 1.0},
        {"the the the", "the", 2.0 / 3.0},
        {"a b a b", "b a b a", 0.5},
        {"word", "", 1.0},
        {"one two", "one extra two extra extra", 1.5},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(TextProcessing::wordErrorRate(c.reference, c.hypothesis), c.expected)
            << c.reference << " / " << c.hypothesis;
    }
}

} // namespace
} // namespace vellorquin
