#include "engine/asr/vocabulary/bk_tree.h"
#include "platform/unicode.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace corvenna {
namespace {

std::vector<CustomVocabularyTerm> termsOf(std::initializer_list<const char*> texts) {
    std::vector<CustomVocabularyTerm> terms;
    for (const char* text : texts)
        terms.emplace_back(text);
    return terms;
}

std::vector<std::pair<std::string, std::int64_t>> sorted(const std::vector<BKTree::SearchResult>& results) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& result : results)
        out.emplace_back(result.term.text, result.distance);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(BKTree, KeepsCaseVariantsAndCountsEveryTerm) {
    const BKTree tree(termsOf({"Kubernetes", "kubernetes", "kubectl"}));
    EXPECT_EQ(tree.count(), 3);
    EXPECT_FALSE(tree.isEmpty());
    const auto found = tree.search("KUBERNETES", 0);
    EXPECT_EQ(sorted(found),
              (std::vector<std::pair<std::string, std::int64_t>>{{"Kubernetes", 0}, {"kubernetes", 0}}));
    EXPECT_EQ(found.front().normalizedText, "kubernetes");
    EXPECT_TRUE(tree.search("kubernetes", -1).empty());
    const BKTree empty(std::vector<CustomVocabularyTerm>{});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.count(), 0);
    EXPECT_TRUE(empty.search("x", 4).empty());
}

TEST(BKTree, SearchEqualsALinearScan) {
    std::mt19937 random(7);
    const std::string letters = "abcde\u00E9";
    std::vector<CustomVocabularyTerm> terms;
    const auto word = [&] {
        std::string text;
        const auto length = 1 + random() % 7;
        for (std::size_t i = 0; i < length; ++i) {
            const auto pick = random() % 7;
            text += pick == 6   ? std::string("\u00E9")
                    : pick == 5 ? std::string("A")
                                : std::string(1, letters[pick]);
        }
        return text;
    };
    for (int i = 0; i < 300; ++i)
        terms.emplace_back(word());
    terms.push_back(terms[3]); // a duplicate
    const BKTree tree(terms);
    for (int query = 0; query < 200; ++query) {
        const std::string text = word();
        for (std::int64_t radius = 0; radius <= 4; ++radius) {
            std::vector<std::pair<std::string, std::int64_t>> expected;
            for (const auto& term : terms) {
                const auto distance = static_cast<std::int64_t>(StringUtils::levenshteinDistance(
                    platform::unicode::lowercased(text), term.textLowercased));
                if (distance <= radius)
                    expected.emplace_back(term.text, distance);
            }
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(sorted(tree.search(text, radius)), expected) << text << " radius " << radius;
        }
    }
}

} // namespace
} // namespace corvenna
