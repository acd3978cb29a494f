#include "engine/synthesis/frontend/cjk/mandarin_pinyin_dict.h"
#include "platform/error.h"
#include "platform/unicode.h"
#include "testing/failure_message.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::failureMessage;
using Bytes = MandarinPinyinDict::TableBytes;
using Strings = std::vector<std::string>;

std::string le32(std::uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>(value >> shift & 0xFF));
    return out;
}

std::string le16(std::uint32_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string byte(int value) {
    return std::string(1, static_cast<char>(value));
}

std::string reading(const std::string& text) {
    return static_cast<char>(text.size()) + text;
}

TEST(MandarinPinyinDict, ReportsWhereEachFileBreaks) {
    struct Case {
        std::string name;
        bool singles;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"four trailing bytes", true, le32(0x4E2D) + "\x01" + reading("zhōng") + "abcd", "singles"},
        {"length byte past the end", true, le32(0x4E2D) + "\x02" + reading("zhōng"), "singles pinyin"},
        {"reading past the end", true,
         le32(0x4E2D) + "\x01\x09"
                        "zh",
         "singles pinyin payload"},
        {"reading not UTF-8", true, le32(0x4E2D) + "\x01\x02\xC3\x28", "singles pinyin utf8"},
        {"two trailing bytes", false, le16(3) + "中" + byte(0) + "ab", "phrases"},
        {"text with no count byte", false, le16(3) + "中", "phrases payload"},
        {"text past the end", false, le16(9) + "中" + byte(0), "phrases payload"},
        {"text not UTF-8", false, le16(2) + "\xE4\xB8" + byte(0), "phrases utf8"},
        {"length byte past the end", false, le16(3) + "中" + "\x01", "phrases pinyin"},
        {"reading past the end", false,
         le16(3) + "中" +
             "\x01\x05"
             "zh",
         "phrases pinyin payload"},
        {"reading not UTF-8", false, le16(3) + "中" + "\x01\x01\xFF", "phrases pinyin utf8"},
    };
    for (const auto& c : cases) {
        const std::string message = failureMessage([&] {
            if (c.singles)
                MandarinPinyinDict::parseSingles(Bytes::copyOf(c.bytes));
            else
                MandarinPinyinDict::parsePhrases(Bytes::copyOf(c.bytes));
        });
        EXPECT_EQ(message, "Mandarin G2P dict " + c.message + " is truncated") << c.name;
    }
}

TEST(MandarinPinyinDict, ReadsRecordsInPlace) {
    const auto singles = MandarinPinyinDict::parseSingles(
        Bytes::copyOf(le32(0x2D4E) + "\x02" + reading("a") + reading("b") + le32(0x4E2D) + byte(0) +
                      le32(0x2D4E) + "\x01" + reading("") + le32(0xFFFFFFFF) + "\x01" + reading("x")));
    EXPECT_EQ(singles.size(), 3u);
    EXPECT_EQ(singles.find(0x2D4E)->strings(), Strings{""}); // the later record wins; little-endian key
    EXPECT_TRUE(singles.find(0x4E2D)->empty());
    EXPECT_EQ(singles.find(0xFFFFFFFF)->strings(), Strings{"x"}); // code points are not checked
    EXPECT_EQ(singles.find(0x4E00), std::nullopt);

    EXPECT_EQ(MandarinPinyinDict::parseSingles(Bytes::copyOf("")).size(), 0u);
    EXPECT_EQ(MandarinPinyinDict::parsePhrases(Bytes::copyOf("")).size(), 0u);
}

TEST(MandarinPinyinDict, PhrasesCompareUnderCanonicalEquivalence) {
    const MandarinPinyinDict dict({{"中国", {"zhōng", "guó"}},
                                   {"\uF900人", {"a", "b"}}, // a compatibility ideograph: 豈 when composed
                                   {"ma\u0304ma", {"x"}},    // a base letter and a combining mark
                                   {"重庆市民", {"chóng", "qìng", "shì", "mín"}},
                                   {"空", {}}},
                                  {});
    EXPECT_EQ(dict.phrases().size(), 5u);
    EXPECT_EQ(dict.phrases().find("中国")->strings(), (Strings{"zhōng", "guó"}));
    EXPECT_EQ(dict.phrases().find("\u8C48人")->strings(), (Strings{"a", "b"}));
    EXPECT_EQ(dict.phrases().find("\uF900人")->strings(), (Strings{"a", "b"}));
    EXPECT_EQ(dict.phrases().find("m\u0101ma")->strings(), Strings{"x"});
    EXPECT_TRUE(dict.phrases().find("空")->empty());
    EXPECT_EQ(dict.phrases().find("中"), std::nullopt);
    EXPECT_EQ(dict.maxPhraseCharCount(), 4); // mā counts as one character
}

TEST(MandarinPinyinDict, MaxPhraseCharCountIsAtLeastOne) {
    EXPECT_EQ(MandarinPinyinDict(std::map<std::string, Strings>{}, {}).maxPhraseCharCount(), 1);
    EXPECT_EQ(MandarinPinyinDict({{"中国", {}}, {"ma\u0301", {}}}, {}).maxPhraseCharCount(), 2);
}

TEST(MandarinPinyinDict, ALaterPhraseRecordWins) {
    const std::string bytes = MandarinPinyinDict::encodePhrases({{"中国", {"a", "b"}}}) +
                              MandarinPinyinDict::encodePhrases({{"中国", {"c", "d"}}});
    const auto phrases = MandarinPinyinDict::parsePhrases(Bytes::copyOf(bytes));
    EXPECT_EQ(phrases.size(), 1u);
    EXPECT_EQ(phrases.find("中国")->strings(), (Strings{"c", "d"}));
}

TEST(MandarinPinyinDict, ManyPhrasesAllFound) {
    std::map<std::string, Strings> phrases;
    for (char32_t c = 0x4E00; c < 0x4E00 + 5000; ++c) {
        std::string key;
        platform::unicode::appendScalar(key, c);
        platform::unicode::appendScalar(key, c + 1);
        phrases[key] = {std::to_string(c)};
    }
    const MandarinPinyinDict dict(phrases, {});
    EXPECT_EQ(dict.phrases().size(), phrases.size());
    for (const auto& [key, readings] : phrases)
        ASSERT_EQ(dict.phrases().find(key)->strings(), readings);
    std::size_t visited = 0;
    dict.phrases().forEach([&](std::string_view, const PinyinReadings&) { ++visited; });
    EXPECT_EQ(visited, phrases.size());
}

TEST(MandarinPinyinDict, LoadsTheSinglesFileFirst) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "pinyin_single.bin",
                               MandarinPinyinDict::encodeSingles({{0x4E2D, {"zhōng", "zhòng"}}}));
    testing_support::writeFile(dir / "pinyin_phrases.bin",
                               MandarinPinyinDict::encodePhrases({{"中国", {"zhōng", "guó"}}}));
    const auto dict = MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin");
    EXPECT_EQ(dict.singles().find(0x4E2D)->strings(), (Strings{"zhōng", "zhòng"}));
    EXPECT_EQ(dict.phrases().find("中国")->front(), "zhōng");
    const MandarinPinyinDict copy = dict; // copies share their tables
    EXPECT_EQ(&copy.phrases(), &dict.phrases());

    EXPECT_THROW(MandarinPinyinDict::load(dir / "missing.bin", dir / "pinyin_phrases.bin"),
                 platform::SystemError);
    // A broken singles file fails before the phrase file is read: a missing phrase file is never noticed.
    testing_support::writeFile(dir / "broken.bin", "abc");
    EXPECT_EQ(failureMessage([&] { MandarinPinyinDict::load(dir / "broken.bin", dir / "missing.bin"); }),
              "Mandarin G2P dict singles is truncated");
    EXPECT_THROW(MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "missing.bin"),
                 platform::SystemError);
}

} // namespace
} // namespace corvenna
