#include "engine/asr/vocabulary/vocabulary_rescorer.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using R = VocabularyRescorer;

TEST(RescorerText, NormalizesForSimilarity) {
    struct Case {
        std::string_view text;
        std::string_view normalized;
    };
    const Case cases[] = {
        {"  Hello,   World!", "hello world"},
        {"AT&T", "att"},
        {"e.g.", "eg"},
        {"rock-n'-roll", "rock-n'-roll"},
        {"new\r\nyork", "new york"},
        {"new\u00A0york", "newyork"},
        {"don\u2019t", "dont"},
        {"?!.,", ""},
        {"Caf\u00C9 42", "caf\u00E9 42"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(R::normalizeForSimilarity(c.text), c.normalized) << c.text;
}

TEST(RescorerText, StringSimilarity) {
    EXPECT_EQ(R::stringSimilarity("", ""), 1.0f);
    EXPECT_EQ(R::stringSimilarity("abc", ""), 0.0f);
    EXPECT_FLOAT_EQ(R::stringSimilarity("color", "colour"), 1.0f - 1.0f / 6.0f);
    EXPECT_EQ(R::stringSimilarity("Kubernetes", "kubernetes"), 1.0f);
}

TEST(RescorerText, NormalizedFormsPreferTheCanonicalTerm) {
    const auto forms = R::normalizedForms("New York", {"NYC", "new york", "N.Y.C."});
    const std::vector<R::NormalizedForm> expected{{"new york", 2, std::nullopt}, {"nyc", 1, "NYC"}};
    EXPECT_EQ(forms, expected);
}

TEST(RescorerText, PreservesCapitalization) {
    struct Case {
        std::string_view original;
        std::string_view replacement;
        std::string_view result;
    };
    const Case cases[] = {
        {"Hello", "world", "World"},          {"hello", "world", "world"}, {"Hello", "World", "World"},
        {"Hello", "iPhone", "IPhone"},        {"", "world", "world"},      {"NEW", "new York", "New York"},
        {"\u00C9cole", "\u00DFtra", "SStra"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(R::preserveCapitalization(c.original, c.replacement), c.result) << c.original;
}

TEST(RescorerText, AlignsWordsToByteRangesOnlyWhenUnique) {
    using Ranges = std::vector<std::optional<IndexRange>>;
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("Hello, world.", {"Hello,", "world."}),
              (Ranges{IndexRange{0, 5}, IndexRange{7, 12}}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("--x", {"-", "x"}), (Ranges{std::nullopt, std::nullopt}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("a a", {"a"}), (Ranges{std::nullopt}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("x", {}), Ranges{});
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("a b", {"a", ""}), (Ranges{std::nullopt, std::nullopt}));
    // A word of quotation marks only, or one ending in a bracket, has no lexical core.
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("\"\" x", {"\"\"", "x"}),
              (Ranges{std::nullopt, IndexRange{3, 4}}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("(x) y", {"(x)", "y"}), (Ranges{std::nullopt, IndexRange{4, 5}}));
    EXPECT_EQ(R::alignBaseWordsToUTF8Ranges("\u201Ccaf\u00E9\u201D $5", {"\u201Ccaf\u00E9\u201D", "$5"}),
              (Ranges{IndexRange{3, 8}, IndexRange{12, 14}}));
}

TEST(RescorerText, SubstringNeedsCharacterBoundaries) {
    const std::string text = "caf\u00E9 x";
    EXPECT_EQ(R::substring(text, {0, 5}), "caf\u00E9");
    EXPECT_EQ(R::substring(text, {0, 4}), std::nullopt);
    EXPECT_EQ(R::substring(text, {0, 99}), std::nullopt);
    EXPECT_EQ(R::substring(text, {-1, 2}), std::nullopt);
}

} // namespace
} // namespace corvenna
