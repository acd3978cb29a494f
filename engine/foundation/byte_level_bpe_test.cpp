#include "engine/foundation/byte_level_bpe.h"
#include "engine/foundation/corvenna_error.h"

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <set>

namespace corvenna {
namespace {

// The two split patterns the tokenizers use: one with a case-insensitive group for the contractions and
// digits one by one, one case-sensitive with runs of digits.
constexpr std::string_view kDigitsPattern =
    "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| "
    "?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";
constexpr std::string_view kRunsPattern =
    "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

// The plain merge loop: each pass scans every adjacent pair and joins the leftmost pair of lowest rank.
std::vector<std::string> mergeOnePairPerPass(std::vector<std::string> word, const BpeMergeRanks& ranks) {
    std::string key;
    while (word.size() >= 2) {
        std::optional<std::int64_t> bestRank;
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < word.size(); ++i) {
            key.assign(word[i]);
            key += ' ';
            key += word[i + 1];
            const auto found = ranks.find(key);
            if (found != ranks.end() && (!bestRank || found->second < *bestRank)) {
                bestRank = found->second;
                bestAt = i;
            }
        }
        if (!bestRank)
            break;
        word[bestAt] += word[bestAt + 1];
        word.erase(word.begin() + static_cast<std::ptrdiff_t>(bestAt) + 1);
    }
    return word;
}

std::vector<std::string> letters(std::string_view word) {
    std::vector<std::string> symbols;
    for (const char letter : word)
        symbols.emplace_back(1, letter);
    return symbols;
}

TEST(ByteLevelBpe, ByteTableFollowsTheGpt2Rule) {
    const auto& table = byteLevelSymbolTable();
    struct Case {
        int byte;
        char32_t scalar;
    };
    for (const Case& c :
         {Case{0, 0x100}, Case{32, 0x120}, Case{33, 33}, Case{126, 126}, Case{127, 0x121}, Case{160, 0x142},
          Case{161, 161}, Case{172, 172}, Case{173, 0x143}, Case{174, 174}, Case{255, 255}}) {
        EXPECT_EQ(table[static_cast<std::size_t>(c.byte)],
                  platform::unicode::fromScalars(std::u32string(1, c.scalar)))
            << c.byte;
    }
    const std::set<std::string> distinct(table.begin(), table.end());
    EXPECT_EQ(distinct.size(), 256u);
}

TEST(ByteLevelBpe, MapsEveryUtf8ByteToOneSymbol) {
    const std::vector<std::string> symbols = byteLevelSymbols(" é");
    ASSERT_EQ(symbols.size(), 3u);
    EXPECT_EQ(symbols[0], "\u0120");
    EXPECT_EQ(symbols[1], "\u00C3");
    EXPECT_EQ(symbols[2], "\u00A9");
    EXPECT_TRUE(byteLevelSymbols("").empty());
}

TEST(ByteLevelBpe, MergesTheLeftmostPairOfLowestRankOneAtATime) {
    struct Case {
        std::string word;
        BpeMergeRanks ranks;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"aaa", {{"a a", 0}}, {"aa", "a"}},
        {"aaaa", {{"a a", 0}, {"aa aa", 1}}, {"aaaa"}},
        // A pair a join makes outranks the pairs still waiting.
        {"abc", {{"b c", 5}, {"a b", 1}, {"ab c", 0}}, {"abc"}},
        {"abcd", {{"c d", 0}, {"b cd", 1}, {"a b", 2}}, {"a", "bcd"}},
        {"xyz", {{"a b", 0}}, {"x", "y", "z"}},
        {"a", {{"a a", 0}}, {"a"}},
        {"", {{"a a", 0}}, {}},
        {"ab", {}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mergeByRank(letters(c.word), c.ranks), c.expected) << c.word;
        EXPECT_EQ(mergeOnePairPerPass(letters(c.word), c.ranks), c.expected) << c.word;
    }
}

TEST(ByteLevelBpe, MergingEqualsThePlainLoopOnRandomWords) {
    // 10,000 words: 200 tables of 50 words each.
    std::mt19937 random(20260513);
    for (int table = 0; table < 200; ++table) {
        // Merges over three letters and over what earlier merges made, with ranks that may repeat.
        std::vector<std::string> known = {"a", "b", "c"};
        BpeMergeRanks ranks;
        const int mergeCount = 1 + static_cast<int>(random() % 40);
        for (int m = 0; m < mergeCount; ++m) {
            const std::string& left = known[random() % known.size()];
            const std::string& right = known[random() % known.size()];
            ranks[left + " " + right] = static_cast<std::int64_t>(random() % 30);
            known.push_back(left + right);
        }
        for (int w = 0; w < 50; ++w) {
            std::string word(random() % 300, 'a');
            for (char& letter : word)
                letter = static_cast<char>('a' + random() % 3);
            ASSERT_EQ(mergeByRank(letters(word), ranks), mergeOnePairPerPass(letters(word), ranks))
                << "table " << table << " word " << word;
        }
    }
}

TEST(ByteLevelBpe, SplitPatternIsAParameter) {
    const ByteLevelBpe digits({}, {}, kDigitsPattern);
    const ByteLevelBpe runs({}, {}, kRunsPattern);
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(digits.pieces("DON'T"), (Pieces{"DON", "'T"}));
    EXPECT_EQ(runs.pieces("DON'T"), (Pieces{"DON", "'", "T"}));
    EXPECT_EQ(digits.pieces("hello world"), (Pieces{"hello", " world"}));
    EXPECT_EQ(digits.pieces("2026"), (Pieces{"2", "0", "2", "6"}));
    EXPECT_EQ(runs.pieces("in 2026"), (Pieces{"in", " 2026"}));
}

TEST(ByteLevelBpe, EncodesMergedSymbolsAndSkipsUnknownOnes) {
    const std::string space = byteLevelSymbolTable()[32];
    const BpeVocabulary vocabulary = {{"hello", 1}, {space + "world", 2}, {"h", 3}, {"!", 4}};
    BpeMergeRanks ranks = {{"h e", 0},    {"l l", 1},          {"he ll", 2},
                           {"hell o", 3}, {space + " w", 4},   {"o r", 5},
                           {"l d", 6},    {space + "w or", 7}, {space + "wor ld", 8}};
    const ByteLevelBpe bpe(vocabulary, ranks, kDigitsPattern);
    EXPECT_EQ(bpe.encode("hello world"), (std::vector<std::int64_t>{1, 2}));
    // "x" and the space before "!" have no id and leave nothing.
    EXPECT_EQ(bpe.encode("hello x !"), (std::vector<std::int64_t>{1, 4}));
    EXPECT_TRUE(bpe.encode("").empty());
    // Markup-looking text is text.
    EXPECT_EQ(bpe.encode("<|h|>"), (std::vector<std::int64_t>{3}));
}

TEST(ByteLevelBpe, TextNoMatchCoversIsDropped) {
    const ByteLevelBpe lettersOnly({{"a", 7}}, {}, "\\p{L}+");
    EXPECT_TRUE(lettersOnly.encode("123 !?").empty());
    EXPECT_EQ(lettersOnly.encode("1a2"), (std::vector<std::int64_t>{7}));
}

TEST(ByteLevelBpe, IllFormedUtf8ReadsAsReplacementCharacter) {
    const auto& table = byteLevelSymbolTable();
    const std::string replacement = table[0xEF] + table[0xBF] + table[0xBD];
    const ByteLevelBpe bpe(
        {{replacement, 9}},
        {{table[0xEF] + " " + table[0xBF], 0}, {table[0xEF] + table[0xBF] + " " + table[0xBD], 1}},
        kDigitsPattern);
    EXPECT_EQ(bpe.encode(std::string("\xFF", 1)), (std::vector<std::int64_t>{9}));
}

TEST(ByteLevelBpe, RefusesASplitPatternThatDoesNotCompile) {
    try {
        ByteLevelBpe({}, {}, "(unclosed");
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "The split pattern does not compile: (unclosed");
    }
}

} // namespace
} // namespace corvenna
