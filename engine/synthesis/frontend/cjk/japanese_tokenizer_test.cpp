#include "engine/synthesis/frontend/cjk/japanese_tokenizer.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/unicode.h"
#include "testing/mecab_test_dictionary.h"
#include "testing/temp_dir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace corvenna {
namespace {

using Word = JapaneseTokenizer::Word;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr std::int64_t symbol = 3, hiragana = 6, katakana = 7;

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    const char little[4] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF),
                            static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 24 & 0xFF)};
    bytes.replace(at, 4, little, 4);
}

std::uint32_t get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |=
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]))
            << (8 * i);
    return value;
}

std::vector<std::string> surfaces(const std::vector<Word>& words) {
    std::vector<std::string> out;
    for (const auto& word : words)
        out.push_back(word.surface);
    return out;
}

// The small dictionary with two more categories: LONE (length 0, no group) for ①..⑳ and GROUPED (group,
// length 2) for Ⅰ..Ⅻ.
testing_support::MecabDictionarySource tokenizerSource() {
    auto source = testing_support::smallJapaneseDictionary();
    source.categories.push_back("LONE 0 0 0");    // 11
    source.categories.push_back("GROUPED 0 1 2"); // 12
    source.charRanges.push_back("0x2460..0x2473 LONE");
    source.charRanges.push_back("0x2160..0x216F GROUPED");
    source.unknownWords.push_back("LONE,1,1,700,記号,*,*");
    source.unknownWords.push_back("GROUPED,1,1,700,記号,*,*");
    return source;
}

class JapaneseTokenizerTest : public ::testing::Test {
protected:
    JapaneseTokenizer compile(const testing_support::MecabDictionarySource& source) {
        source.compile(temp / "source", temp / "dic");
        return open();
    }
    JapaneseTokenizer open() {
        return JapaneseTokenizer(std::make_shared<const JapaneseMecabDictionary>(temp / "dic"));
    }

    TempDir temp;
};

TEST_F(JapaneseTokenizerTest, EmptyAndBlankTextsGiveNoWords) {
    const auto tokenizer = compile(tokenizerSource());
    for (const char* text : {"", " ", "  \u3000 ", "\u3000"})
        EXPECT_TRUE(tokenizer.tokenize(text).empty()) << text;
}

TEST_F(JapaneseTokenizerTest, DictionaryWordsComeWithTheirReadings) {
    const auto tokenizer = compile(tokenizerSource());
    const auto words = tokenizer.tokenize("今日は良い天気です。");
    EXPECT_EQ(words, (std::vector<Word>{{"今日", "キョー", "キョウ", 2, false},
                                        {"は", "ワ", "ハ", hiragana, false},
                                        {"良い", "ヨイ", "ヨイ", 2, false},
                                        {"天気", "テンキ", "テンキ", 2, false},
                                        {"です", "デス", "デス", hiragana, false},
                                        {"。", "。", "。", symbol, false}}));
}

TEST_F(JapaneseTokenizerTest, WhitespaceStartsNoWordAndWordsConnectAcrossIt) {
    auto source = tokenizerSource();
    // Two readings of と with different left contexts; the connection from 今日 (right 1) to left 2 is cheap.
    source.contexts = 3;
    source.words.push_back("と,2,2,300,助詞,ト,ト");
    source.words.push_back("と,0,0,100,名詞,トー,ト");
    source.costs = {{1, 2, -1000}};
    const auto tokenizer = compile(source);
    for (const char* text : {"今日と", "  今日 \u3000 と  "}) {
        const auto words = tokenizer.tokenize(text);
        EXPECT_EQ(surfaces(words), (std::vector<std::string>{"今日", "と"})) << text;
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(words[1].pron, "ト") << text; // chosen by the connection across the spaces
    }
}

TEST_F(JapaneseTokenizerTest, UnknownWordsByCategory) {
    auto tokenizer = compile(tokenizerSource());
    struct Case {
        std::string text;
        std::vector<Word> expected;
    };
    const Case cases[] = {
        // length 0, no group: one character each
        {"①②", {{"①", "", "", 11, true}, {"②", "", "", 11, true}}},
        // a katakana run is one word (group), even where the dictionary has none
        {"テスト", {{"テスト", "", "", katakana, true}}},
        // scalars from U+FFFF on take U+0000's category, DEFAULT (a group)
        {"😀😀", {{"😀😀", "", "", 0, true}}},
        // a dictionary word's category is its first character's
        {"です。", {{"です", "デス", "デス", hiragana, false}, {"。", "。", "。", symbol, false}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokenizer.tokenize(c.text), c.expected) << c.text;
}

TEST_F(JapaneseTokenizerTest, ACategoryBeyondTheNamesUsesDefault) {
    compile(tokenizerSource());
    std::string chars = readFile(temp / "dic" / "char.bin");
    const std::size_t record = 4 + 32 * 13 + 4 * 0x2460; // ①
    put32(chars, record, (get32(chars, record) & ~(0xFFu << 18)) | (200u << 18));
    writeFile(temp / "dic" / "char.bin", chars);
    EXPECT_EQ(open().tokenize("①"), (std::vector<Word>{{"①", "", "", 200, true}}));
}

TEST_F(JapaneseTokenizerTest, APositionNoCandidateLeavesMakesTheTextUnreachable) {
    compile(tokenizerSource());
    std::string chars = readFile(temp / "dic" / "char.bin");
    const std::size_t name = 4 + 32 * 10; // CYRILLIC, now a name without templates
    chars[name + 7] = 'X';
    writeFile(temp / "dic" / "char.bin", chars);
    const auto tokenizer = open();
    EXPECT_TRUE(tokenizer.tokenize("д").empty());
    EXPECT_TRUE(tokenizer.tokenize("今日д").empty());
    EXPECT_TRUE(tokenizer.tokenize("дです").empty());
    EXPECT_EQ(surfaces(tokenizer.tokenize("今日 です")), (std::vector<std::string>{"今日", "です"}));
}

TEST_F(JapaneseTokenizerTest, EqualCostsGoToTheEarlierNode) {
    auto source = tokenizerSource();
    source.words = {"あ,1,1,5,名詞,ア,ア", "い,1,1,5,名詞,イ,イ", "あい,1,1,10,名詞,アイ,アイ",
                    "う,1,1,5,名詞,ウ,ウ", "いう,1,1,10,名詞,イウ,イウ"};
    const auto tokenizer = compile(source);
    // At う, the predecessors あい (added first) and い (after あ) cost the same: あい wins.
    // At the end, いう (added at い) and う (added at う) tie: the first added, いう, wins, after あ.
    EXPECT_EQ(surfaces(tokenizer.tokenize("あいう")), (std::vector<std::string>{"あ", "いう"}));
    // At the last い, the predecessors いう and う tie in the same way.
    EXPECT_EQ(surfaces(tokenizer.tokenize("あいうい")), (std::vector<std::string>{"あ", "いう", "い"}));
}

TEST_F(JapaneseTokenizerTest, InvokedCategoriesCompeteWithTheDictionary) {
    auto source = tokenizerSource();
    source.words.push_back("テス,1,1,9000,名詞,テス,テス");
    source.words.push_back("ト,1,1,9000,名詞,ト,ト");
    const auto tokenizer = compile(source);
    EXPECT_EQ(tokenizer.tokenize("テスト"), (std::vector<Word>{{"テスト", "", "", katakana, true}}));
}

TEST_F(JapaneseTokenizerTest, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
    const auto tokenizer = compile(tokenizerSource());
    // A heap copy, so that a read past a cut sequence at the very end is seen by the address sanitizer.
    for (const std::string& text :
         {std::string("今日\xE3\x81"), std::string("\xFF\xFE"), std::string("\xE4")}) {
        std::string joined;
        for (const auto& word : tokenizer.tokenize(text)) {
            EXPECT_TRUE(platform::unicode::isValidUtf8(word.surface));
            joined += word.surface;
        }
        EXPECT_EQ(joined, platform::unicode::withInvalidUtf8Replaced(text));
    }
}

TEST_F(JapaneseTokenizerTest, LongRunsWithoutSeparators) {
    const auto tokenizer = compile(tokenizerSource());
    std::string katakanaRun;
    for (int i = 0; i < 100'000; ++i)
        katakanaRun += "カ";
    EXPECT_EQ(tokenizer.tokenize(katakanaRun), (std::vector<Word>{{katakanaRun, "", "", katakana, true}}));

    std::string kanaThenSpaces;
    for (int i = 0; i < 15'000; ++i)
        kanaThenSpaces += "カ";
    const std::string kana = kanaThenSpaces;
    kanaThenSpaces += std::string(15'000, ' ');
    EXPECT_EQ(tokenizer.tokenize(kanaThenSpaces), (std::vector<Word>{{kana, "", "", katakana, true}}));

    std::string mixed;
    for (int i = 0; i < 20'000; ++i)
        mixed += "今日は天気";
    EXPECT_EQ(tokenizer.tokenize(mixed).size(), 60'000u);
}

TEST_F(JapaneseTokenizerTest, FlippedBytesInTheLexiconNeverCrashATokenizer) {
    compile(tokenizerSource());
    const std::string original = readFile(temp / "dic" / "sys.dic");
    std::mt19937 random(2024);
    const std::string text = "今日は良い天気です。テスト①😀 です\xE3\x81";
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = original;
        bytes[random() % bytes.size()] ^= static_cast<char>(1 + random() % 255);
        writeFile(temp / "dic" / "sys.dic", bytes);
        try {
            const auto tokenizer = open();
            for (const auto& word : tokenizer.tokenize(text))
                EXPECT_FALSE(word.surface.empty());
        } catch (const KokoroAneError&) {
            // a flip in the header: the file is refused as damaged
        }
    }
}

// --- The cheapest path against every segmentation
// -------------------------------------------------------------

struct Choice {
    std::size_t begin; // scalar indices
    std::size_t end;
    JapaneseMecabDictionary::Entry entry;
    bool isUnknown;
};

// The candidates of the lattice at scalar i, by the rules of the tokenizer written out plainly.
std::vector<Choice> candidatesAt(const JapaneseMecabDictionary& dictionary, const std::u32string& scalars,
                                 const std::vector<std::size_t>& offsets, const std::string& text,
                                 std::size_t i) {
    std::vector<Choice> out;
    for (std::size_t end = i + 1; end <= scalars.size(); ++end) {
        const std::string span = text.substr(offsets[i], offsets[end] - offsets[i]);
        for (const auto& entry : dictionary.system().entriesForExactKey(span))
            out.push_back({i, end, entry, false});
    }
    const auto info = dictionary.charInfo(scalars[i]);
    if (!out.empty() && !info.invoke())
        return out;
    const std::uint32_t d = info.defaultCategory();
    const std::uint32_t bit = (d <= 31 ? 1u << d : 0u) & 0x3FFFF;
    const auto shares = [&](std::size_t j) {
        return (dictionary.charInfo(scalars[j]).categoryMask() & bit) != 0;
    };
    std::vector<std::size_t> ends;
    const auto add = [&](std::size_t end) {
        if (std::find(ends.begin(), ends.end(), end) == ends.end())
            ends.push_back(end);
    };
    if (info.group()) {
        std::size_t end = i;
        while (end < scalars.size() && shares(end))
            ++end;
        if (end > i)
            add(end);
    }
    for (std::size_t k = 0; k < info.length(); ++k) {
        if (i + k >= scalars.size() || !shares(i + k))
            break;
        add(i + k + 1);
    }
    if (ends.empty())
        add(i + 1);
    const auto& names = dictionary.categoryNames();
    const auto templates = dictionary.unknown().entriesForExactKey(d < names.size() ? names[d] : "DEFAULT");
    for (std::size_t end : ends) {
        for (const auto& entry : templates)
            out.push_back({i, end, entry, true});
    }
    return out;
}

struct Best {
    std::int64_t cost = std::numeric_limits<std::int64_t>::max();
    std::int64_t secondCost = std::numeric_limits<std::int64_t>::max();
    std::vector<Choice> path;
};

void search(const JapaneseMecabDictionary& dictionary, const std::u32string& scalars,
            const std::vector<std::size_t>& offsets, const std::string& text, std::size_t i,
            std::vector<Choice>& path, std::int64_t cost, std::uint32_t right, Best& best) {
    if (i == scalars.size()) {
        if (path.empty())
            return;
        const std::int64_t total = cost + dictionary.connectionCost(right, 0);
        if (total < best.cost) {
            best.secondCost = best.cost;
            best.cost = total;
            best.path = path;
        } else if (total < best.secondCost) {
            best.secondCost = total;
        }
        return;
    }
    if (platform::unicode::isWhitespace(scalars[i]))
        return search(dictionary, scalars, offsets, text, i + 1, path, cost, right, best);
    for (const Choice& choice : candidatesAt(dictionary, scalars, offsets, text, i)) {
        path.push_back(choice);
        search(dictionary, scalars, offsets, text, choice.end, path,
               cost + choice.entry.cost + dictionary.connectionCost(right, choice.entry.leftID),
               choice.entry.rightID, best);
        path.pop_back();
    }
}

TEST_F(JapaneseTokenizerTest, TheCheapestPathIsTheBestOfEverySegmentation) {
    auto source = tokenizerSource();
    source.contexts = 4;
    source.words = {"あ,1,2,0,名詞,ア,ア",
                    "い,2,3,0,名詞,イ,イ",
                    "あい,3,1,0,名詞,アイ,アイ",
                    "いあ,0,3,0,名詞,イア,イア",
                    "ああい,2,2,0,名詞,アアイ,アアイ",
                    "カ,1,1,0,名詞,カ,カ",
                    "カキ,3,2,0,名詞,カキ,カキ",
                    "日,2,1,0,名詞,ヒ,ヒ",
                    "日本,1,3,0,名詞,ニホン,ニホン",
                    "本,3,3,0,名詞,ホン,ホン",
                    "い,1,2,0,動詞,イ,イ"};
    source.unknownWords.push_back("KATAKANA,2,3,0,名詞,*,*"); // a second katakana template
    for (int l = 0; l < 4; ++l) {
        for (int r = 0; r < 4; ++r)
            source.costs.emplace_back(l, r, 0);
    }
    compile(source);
    const std::string lexicon = readFile(temp / "dic" / "sys.dic");
    const std::string unknownLexicon = readFile(temp / "dic" / "unk.dic");
    const std::string matrix = readFile(temp / "dic" / "matrix.bin");
    const auto tokensOf = [](const std::string& bytes) {
        const std::size_t at = 72 + get32(bytes, 24);
        return std::make_pair(at, static_cast<std::size_t>(get32(bytes, 28)) / 16);
    };
    const std::string alphabet[] = {"あ", "い", "カ", "キ", "日", "本", "Ⅰ", "①", " ", "😀", "。"};
    std::mt19937 random(99);
    std::uniform_int_distribution<int> cost(-3000, 3000);
    int compared = 0;
    for (int round = 0; round < 400; ++round) {
        // Fresh costs for every word, template and connection.
        for (const auto& [name, original] :
             {std::pair{"sys.dic", lexicon}, std::pair{"unk.dic", unknownLexicon}}) {
            std::string bytes = original;
            const auto [at, count] = tokensOf(bytes);
            for (std::size_t t = 0; t < count; ++t) {
                const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(cost(random)));
                bytes[at + 16 * t + 6] = static_cast<char>(value & 0xFF);
                bytes[at + 16 * t + 7] = static_cast<char>(value >> 8);
            }
            writeFile(temp / "dic" / name, bytes);
        }
        std::string costs = matrix;
        for (std::size_t at = 4; at < costs.size(); at += 2) {
            const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(cost(random)));
            costs[at] = static_cast<char>(value & 0xFF);
            costs[at + 1] = static_cast<char>(value >> 8);
        }
        writeFile(temp / "dic" / "matrix.bin", costs);
        const auto tokenizer = open();

        std::string text;
        const std::size_t length = 1 + random() % 6;
        for (std::size_t i = 0; i < length; ++i)
            text += alphabet[random() % std::size(alphabet)];
        const std::u32string scalars = platform::unicode::scalars(text);
        std::vector<std::size_t> offsets{0};
        for (char32_t scalar : scalars) {
            std::string encoded;
            platform::unicode::appendScalar(encoded, scalar);
            offsets.push_back(offsets.back() + encoded.size());
        }
        Best best;
        std::vector<Choice> path;
        search(tokenizer.dictionary(), scalars, offsets, text, 0, path, 0, 0, best);
        const auto words = tokenizer.tokenize(text);
        if (best.path.empty()) {
            EXPECT_TRUE(words.empty()) << text;
            continue;
        }
        if (best.secondCost == best.cost)
            continue; // no unique best
        ++compared;
        std::vector<Word> expected;
        for (const Choice& choice : best.path) {
            Word word{text.substr(offsets[choice.begin], offsets[choice.end] - offsets[choice.begin]), "", "",
                      tokenizer.dictionary().charInfo(scalars[choice.begin]).defaultCategory(),
                      choice.isUnknown};
            if (!choice.isUnknown) {
                const auto feature = tokenizer.dictionary().system().feature(choice.entry.featureOffset);
                word.pron = feature.pron;
                word.kana = feature.kana;
            }
            expected.push_back(word);
        }
        ASSERT_EQ(words, expected) << "round " << round << ": " << text;
    }
    EXPECT_GT(compared, 200);
}

} // namespace
} // namespace corvenna
