#include "engine/synthesis/frontend/cjk/japanese_mecab_dictionary.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/error.h"
#include "testing/mecab_test_dictionary.h"
#include "testing/temp_dir.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <tuple>

namespace corvenna {
namespace {

using Dictionary = JapaneseMecabDictionary;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

std::span<const std::byte> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    const char little[4] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF),
                            static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 24 & 0xFF)};
    bytes.replace(at, 4, little, 4);
}

void put16(std::string& bytes, std::size_t at, std::uint32_t value) {
    const char little[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
    bytes.replace(at, 2, little, 2);
}

std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::modelNotLoaded);
        return error.what();
    }
    return "(no failure)";
}

std::string modelNotLoaded(const std::string& problem) {
    return "KokoroAne model '" + problem + "' not loaded. Call initialize() first.";
}

class JapaneseMecabDictionaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto source = testing_support::smallJapaneseDictionary();
        source.words.push_back("今,1,1,100,名詞,イマ,イマ");
        source.words.push_back("は,1,1,200,動詞,ハ,ハ");
        source.words.push_back("は,1,1,300,名詞,*,ハ");
        source.words.push_back("星,1,1,100,名詞");
        source.words.push_back("月,1,1,100,名詞,ツキ,ツキ,余分,余分");
        source.compile(temp / "source", temp / "dic");
    }
    std::filesystem::path file(const char* name) const { return temp / "dic" / name; }

    TempDir temp;
};

TEST_F(JapaneseMecabDictionaryTest, ReadsTheCompiledLayout) {
    const Dictionary dictionary(temp / "dic");
    EXPECT_EQ(dictionary.leftSize(), 2u);
    EXPECT_EQ(dictionary.rightSize(), 2u);
    EXPECT_EQ(dictionary.categoryNames().size(), 11u);
    EXPECT_EQ(dictionary.categoryNames()[3], "SYMBOL");
    EXPECT_EQ(dictionary.categoryNames()[6], "HIRAGANA");
    EXPECT_EQ(dictionary.categoryNames()[7], "KATAKANA");
    const auto kana = dictionary.charInfo(U'カ');
    EXPECT_EQ(kana.defaultCategory(), 7u);
    EXPECT_TRUE(kana.invoke());
    EXPECT_TRUE(kana.group());
    EXPECT_EQ(kana.length(), 0u);
    EXPECT_EQ(kana.categoryMask(), 1u << 7);
    EXPECT_EQ(dictionary.charInfo(U'ー').categoryMask(), (1u << 7) | (1u << 6));
    const auto kanji = dictionary.charInfo(U'一');
    EXPECT_EQ(kanji.defaultCategory(), 8u);
    EXPECT_EQ(dictionary.charInfo(U'日').length(), 2u);
}

TEST_F(JapaneseMecabDictionaryTest, PrefixMatchesComeShortestFirstWithEveryToken) {
    const Dictionary dictionary(temp / "dic");
    const std::string text = "今日は";
    const auto matches = dictionary.system().commonPrefixSearch(text, 0);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].length, 3);
    EXPECT_EQ(matches[1].length, 6);
    const auto entries = dictionary.system().entries(text, 6);
    ASSERT_EQ(entries.size(), 3u); // は is stored once with three tokens
    std::vector<std::string> tags;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.byteLength, 3);
        tags.push_back(dictionary.system().feature(entry.featureOffset).tag);
    }
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<std::string>{"助詞", "動詞", "名詞"}));
    EXPECT_TRUE(dictionary.system().entries(text, 3).empty()); // 日 alone is no word
    EXPECT_TRUE(dictionary.system().entries(text, 9).empty());
    EXPECT_TRUE(dictionary.system().entries(text, 99).empty());
    EXPECT_TRUE(dictionary.system().entriesForExactKey("今日").size() == 1);
    EXPECT_TRUE(dictionary.system().entriesForExactKey("今日は").empty());
}

TEST_F(JapaneseMecabDictionaryTest, FeaturesReadTheFirstThreeFields) {
    const Dictionary dictionary(temp / "dic");
    const auto feature = [&](const char* key) {
        const auto entries = dictionary.system().entriesForExactKey(key);
        EXPECT_EQ(entries.size(), 1u) << key;
        return dictionary.system().feature(entries.at(0).featureOffset);
    };
    EXPECT_EQ(feature("今日"), (Dictionary::Feature{"名詞", "キョー", "キョウ"}));
    EXPECT_EQ(feature("星"), (Dictionary::Feature{"名詞", "", ""})); // one field
    EXPECT_EQ(feature("月"),
              (Dictionary::Feature{"名詞", "ツキ", "ツキ"})); // fields beyond the third ignored
    bool sawStar = false;
    for (const auto& entry : dictionary.system().entriesForExactKey("は")) {
        const auto f = dictionary.system().feature(entry.featureOffset);
        if (f.tag == "名詞") {
            EXPECT_EQ(f.pron, ""); // "*" reads as empty
            EXPECT_EQ(f.kana, "ハ");
            sawStar = true;
        }
    }
    EXPECT_TRUE(sawStar);
    EXPECT_EQ(dictionary.system().feature(0xFFFFFFFF), (Dictionary::Feature{}));
    EXPECT_EQ(dictionary.system().feature(static_cast<std::uint32_t>(dictionary.system().featuresLength())),
              (Dictionary::Feature{}));
}

TEST_F(JapaneseMecabDictionaryTest, UnknownTemplatesAreFoundByExactCategoryName) {
    const Dictionary dictionary(temp / "dic");
    const auto kanji = dictionary.unknown().entriesForExactKey("KANJI");
    ASSERT_EQ(kanji.size(), 1u);
    EXPECT_EQ(kanji[0].cost, 8000);
    const auto numeric = dictionary.unknown().entriesForExactKey("KANJINUMERIC");
    ASSERT_EQ(numeric.size(), 1u);
    EXPECT_EQ(numeric[0].cost, 500);
    EXPECT_TRUE(dictionary.unknown().entriesForExactKey("KAN").empty());
}

TEST_F(JapaneseMecabDictionaryTest, ScalarsFromUFFFFOnTakeTheRecordOfU0000) {
    std::string chars = readFile(file("char.bin"));
    const std::size_t records = 4 + 32 * 11;
    put32(chars, records, 0x0C1C0000u | (5u << 18) | (1u << 5)); // U+0000: a made-up record
    writeFile(file("char.bin"), chars);
    const Dictionary dictionary(temp / "dic");
    for (const char32_t scalar : {U'\0', U'\uFFFF', U'\U0001F600', U'\U0010FFFF'})
        EXPECT_EQ(dictionary.charInfo(scalar).bits, 0x0C1C0000u | (5u << 18) | (1u << 5))
            << std::hex << static_cast<std::uint32_t>(scalar);
    EXPECT_NE(dictionary.charInfo(U'\uFFFE').bits, dictionary.charInfo(U'\0').bits);
}

TEST_F(JapaneseMecabDictionaryTest, ConnectionCostsFollowTheMatrix) {
    auto source = testing_support::smallJapaneseDictionary();
    source.contexts = 3;
    source.costs = {{0, 0, 1}, {0, 1, 2},  {0, 2, 3}, {1, 0, 4}, {1, 1, 5},
                    {1, 2, 6}, {2, 0, -7}, {2, 1, 8}, {2, 2, 9}};
    source.compile(temp / "source3", temp / "dic3");
    const Dictionary dictionary(temp / "dic3");
    for (const auto& [right, left, cost] : source.costs)
        EXPECT_EQ(
            dictionary.connectionCost(static_cast<std::uint32_t>(right), static_cast<std::uint32_t>(left)),
            cost);
    EXPECT_EQ(dictionary.connectionCost(3, 0), 0);
    EXPECT_EQ(dictionary.connectionCost(0, 3), 0);
    EXPECT_EQ(dictionary.connectionCost(0xFFFF, 0xFFFF), 0);
}

TEST(JapaneseMecabDictionaryChecks, LexiconMessages) {
    std::string good(72 + 8 + 16 + 4, '\0');
    put32(good, 4, 102);
    for (const std::size_t at : {12u, 16u, 20u})
        put32(good, at, 1);
    put32(good, 24, 8);
    put32(good, 28, 16);
    put32(good, 32, 4);
    Dictionary::validateLexicon(bytesOf(good), "sys.dic");
    struct Case {
        std::string name;
        std::function<std::string(std::string)> damage;
        std::string problem;
    };
    const Case cases[] = {
        {"71 bytes", [](std::string b) { return b.substr(0, 71); }, "MeCab dictionary sys.dic is truncated"},
        {"version 101 before any size",
         [](std::string b) {
             put32(b, 4, 101);
             put32(b, 24, 12);
             return b + "x";
         },
         "MeCab dictionary sys.dic has version 101, expected 102"},
        {"double array of 12 bytes",
         [](std::string b) {
             put32(b, 24, 12);
             return b;
         },
         "MeCab dictionary sys.dic has an empty section"},
        {"no tokens counted",
         [](std::string b) {
             put32(b, 12, 0);
             return b;
         },
         "MeCab dictionary sys.dic has an empty section"},
        {"token section of 20 bytes",
         [](std::string b) {
             put32(b, 28, 20);
             return b;
         },
         "MeCab dictionary sys.dic has an empty section"},
        {"no right contexts",
         [](std::string b) {
             put32(b, 20, 0);
             return b;
         },
         "MeCab dictionary sys.dic has an empty section"},
        {"one byte too many", [](std::string b) { return b + "x"; },
         "MeCab dictionary sys.dic is 101 bytes, header implies 100"},
        {"sizes that overflow 32 bits",
         [](std::string b) {
             put32(b, 24, 0xFFFFFFF8u);
             put32(b, 28, 0xFFFFFFF0u);
             return b;
         },
         "MeCab dictionary sys.dic is 100 bytes, header implies 8589934644"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { Dictionary::validateLexicon(bytesOf(c.damage(good)), "sys.dic"); }),
                  modelNotLoaded(c.problem))
            << c.name;
}

TEST(JapaneseMecabDictionaryChecks, CategoryAndMatrixMessages) {
    std::string chars(4 + 32 + 4 * 0xFFFF, '\0');
    put32(chars, 0, 1);
    Dictionary::validateCharCategories(bytesOf(chars));
    std::string matrix(4 + 2 * 2 * 3, '\0');
    put16(matrix, 0, 2);
    put16(matrix, 2, 3);
    Dictionary::validateConnectionMatrix(bytesOf(matrix));
    struct Case {
        std::function<void()> check;
        std::string problem;
    };
    std::string noCategories = chars;
    put32(noCategories, 0, 0);
    std::string noLeft = matrix;
    put16(noLeft, 0, 0);
    const Case cases[] = {
        {[&] { Dictionary::validateCharCategories(bytesOf(chars.substr(0, 3))); },
         "MeCab char.bin is truncated"},
        {[&] { Dictionary::validateCharCategories(bytesOf(noCategories)); },
         "MeCab char.bin is 262176 bytes with 0 categories"},
        {[&] { Dictionary::validateCharCategories(bytesOf(chars + "x")); },
         "MeCab char.bin is 262177 bytes with 1 categories"},
        {[&] { Dictionary::validateConnectionMatrix(bytesOf(matrix.substr(0, 3))); },
         "MeCab matrix.bin is truncated"},
        {[&] { Dictionary::validateConnectionMatrix(bytesOf(noLeft)); },
         "MeCab matrix.bin is 16 bytes for 0×3 contexts"},
        {[&] { Dictionary::validateConnectionMatrix(bytesOf(matrix.substr(0, 15))); },
         "MeCab matrix.bin is 15 bytes for 2×3 contexts"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.check), modelNotLoaded(c.problem));
}

TEST_F(JapaneseMecabDictionaryTest, ANameFillingAll32BytesKeepsThem) {
    std::string chars = readFile(file("char.bin"));
    std::memset(chars.data() + 4, 'A', 32);
    writeFile(file("char.bin"), chars);
    const Dictionary dictionary(temp / "dic");
    EXPECT_EQ(dictionary.categoryNames()[0], std::string(32, 'A'));
    EXPECT_EQ(dictionary.categoryNames()[1], "SPACE");
}

TEST_F(JapaneseMecabDictionaryTest, ContextCountsMustMatchTheMatrix) {
    std::string matrix(4 + 2 * 1317 * 1316, '\0');
    put16(matrix, 0, 1317);
    put16(matrix, 2, 1316);
    writeFile(file("matrix.bin"), matrix);
    for (const char* name : {"sys.dic", "unk.dic"}) {
        std::string lexicon = readFile(file(name));
        put32(lexicon, 16, 1316);
        put32(lexicon, 20, 1316);
        writeFile(file(name), lexicon);
    }
    EXPECT_EQ(failureOf([&] { Dictionary dictionary(temp / "dic"); }),
              modelNotLoaded("MeCab dictionary contexts 1316×1316 do not match matrix.bin 1317×1316"));
    // With the system lexicon right, the unknown-word lexicon is named.
    std::string lexicon = readFile(file("sys.dic"));
    put32(lexicon, 16, 1317);
    writeFile(file("sys.dic"), lexicon);
    EXPECT_EQ(failureOf([&] { Dictionary dictionary(temp / "dic"); }),
              modelNotLoaded("MeCab dictionary contexts 1316×1316 do not match matrix.bin 1317×1316"));
    lexicon = readFile(file("unk.dic"));
    put32(lexicon, 16, 1317);
    writeFile(file("unk.dic"), lexicon);
    EXPECT_EQ(Dictionary(temp / "dic").leftSize(), 1317u);
}

TEST_F(JapaneseMecabDictionaryTest, FilesOpenInOrderAndTheFirstFailureEndsConstruction) {
    writeFile(file("matrix.bin"), "xy");
    writeFile(file("char.bin"), "xy");
    EXPECT_EQ(failureOf([&] { Dictionary dictionary(temp / "dic"); }),
              modelNotLoaded("MeCab char.bin is truncated"));
    std::filesystem::remove(file("unk.dic"));
    EXPECT_THROW(Dictionary(temp / "dic"), platform::SystemError);
}

TEST_F(JapaneseMecabDictionaryTest, ValidatesAssetsByName) {
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"})
        Dictionary::validateAsset(name, file(name));
    writeFile(temp / "ja_words.txt", "今日\n");
    Dictionary::validateAsset("ja_words.txt", temp / "ja_words.txt");
    writeFile(temp / "empty.txt", "");
    EXPECT_EQ(failureOf([&] { Dictionary::validateAsset("ja_words.txt", temp / "empty.txt"); }),
              modelNotLoaded("Japanese G2P asset ja_words.txt is empty"));
    // char.bin read as a lexicon: its first category name "DEFA" is the version word.
    EXPECT_EQ(failureOf([&] { Dictionary::validateAsset("sys.dic", file("char.bin")); }),
              modelNotLoaded("MeCab dictionary sys.dic has version 1095124292, expected 102"));
    EXPECT_THROW(Dictionary::validateAsset("sys.dic", temp / "missing.dic"), platform::SystemError);
}

TEST_F(JapaneseMecabDictionaryTest, EveryTruncationIsRefused) {
    const auto refused = [](const std::function<void()>& check) {
        try {
            check();
        } catch (const KokoroAneError&) {
            return true;
        }
        return false;
    };
    for (const char* name : {"sys.dic", "unk.dic"}) {
        const std::string bytes = readFile(file(name));
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            ASSERT_TRUE(refused([&] { Dictionary::validateLexicon(bytesOf(bytes).first(size), name); }))
                << size;
        }
    }
    const std::string matrix = readFile(file("matrix.bin"));
    for (std::size_t size = 0; size < matrix.size(); ++size) {
        ASSERT_TRUE(refused([&] { Dictionary::validateConnectionMatrix(bytesOf(matrix).first(size)); }))
            << size;
    }
    const std::string chars = readFile(file("char.bin"));
    for (std::size_t size = 0; size < chars.size(); ++size) {
        ASSERT_TRUE(refused([&] { Dictionary::validateCharCategories(bytesOf(chars).first(size)); })) << size;
    }
    // Through the files too: a cut sys.dic stops construction.
    writeFile(file("sys.dic"), readFile(file("sys.dic")).substr(0, 100));
    EXPECT_THROW(Dictionary(temp / "dic"), KokoroAneError);
}

TEST_F(JapaneseMecabDictionaryTest, LookupsStayInsideDamagedFiles) {
    const std::string original = readFile(file("sys.dic"));
    const std::uint32_t dartsSize =
        static_cast<unsigned char>(original[24]) | static_cast<unsigned char>(original[25]) << 8 |
        static_cast<unsigned char>(original[26]) << 16 | static_cast<unsigned char>(original[27]) << 24;
    const std::size_t tokens = 72 + dartsSize;
    const auto get32 = [](const std::string& b, std::size_t at) {
        return static_cast<std::uint32_t>(
            static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
            static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<unsigned char>(b[at + 3]) << 24);
    };
    struct Case {
        std::string name;
        std::function<void(std::string&)> damage;
    };
    const Case cases[] = {
        {"root base far outside", [](std::string& b) { put32(b, 72, 0x7FFFFFF0u); }},
        {"root base negative", [](std::string& b) { put32(b, 72, 0x80000000u); }},
        {"every check pointing nowhere",
         [&](std::string& b) {
             for (std::size_t at = 76; at < tokens; at += 8)
                 put32(b, at, 0xFFFFFFFFu);
         }},
        {"every base far outside",
         [&](std::string& b) {
             for (std::size_t at = 72; at < tokens; at += 8)
                 put32(b, at, 0x7FFFFF00u);
         }},
        {"every base negative (values point at tokens beyond the section)",
         [&](std::string& b) {
             for (std::size_t at = 72; at < tokens; at += 8)
                 put32(b, at, 0x80000001u);
         }},
        {"every key's tokens beyond the section",
         [&](std::string& b) {
             const std::uint32_t count = get32(b, 28) / 16;
             for (std::size_t at = 72; at < tokens; at += 8)
                 if (static_cast<std::int32_t>(get32(b, at)) < 0)
                     put32(b, at,
                           static_cast<std::uint32_t>(-static_cast<std::int64_t>((count + 5) << 8 | 1) - 1));
         }},
        {"feature offsets beyond the section",
         [&](std::string& b) {
             for (std::size_t at = tokens + 8; at + 8 <= b.size() && at < tokens + dartsSize; at += 16)
                 put32(b, at, 0xFFFFFF00u);
         }},
    };
    const std::size_t tokensEnd = tokens + get32(original, 28);
    const std::string featureText = original.substr(tokensEnd, get32(original, 32));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = original;
        c.damage(bytes);
        writeFile(file("sys.dic"), bytes);
        // What a lookup may give: the file's own token records, and texts of its own feature section.
        std::set<std::tuple<std::uint16_t, std::uint16_t, std::int16_t, std::uint32_t>> records;
        for (std::size_t at = tokens; at + 16 <= tokensEnd; at += 16)
            records.emplace(get32(bytes, at) & 0xFFFF, get32(bytes, at) >> 16,
                            static_cast<std::int16_t>(get32(bytes, at + 4) >> 16), get32(bytes, at + 8));
        const Dictionary dictionary(temp / "dic");
        const std::string text = "今日は良い天気です。\xF0\x9F\x98\x80";
        for (std::size_t from = 0; from <= text.size(); ++from) {
            for (const auto& entry : dictionary.system().entries(text, from)) {
                EXPECT_TRUE(records.contains({entry.leftID, entry.rightID, entry.cost, entry.featureOffset}))
                    << "from " << from;
                EXPECT_LE(entry.byteLength, static_cast<std::int64_t>(text.size() - from));
                const auto feature = dictionary.system().feature(entry.featureOffset);
                for (const auto* field : {&feature.tag, &feature.pron, &feature.kana})
                    EXPECT_NE(featureText.find(*field), std::string::npos) << *field;
            }
        }
    }
}

} // namespace
} // namespace corvenna
