#include "engine/synthesis/frontend/cjk/japanese_number_reader.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(JapaneseNumberReader, ReadsNumbersInHiragana) {
    struct Case {
        std::string digits;
        std::string reading;
    };
    const Case cases[] = {
        {"0", "ゼロ"},
        {"000", "ゼロ"},
        {"007", "なな"},
        {"4", "よん"},
        {"7", "なな"},
        {"9", "きゅう"},
        {"10", "じゅう"},
        {"11", "じゅういち"},
        {"20", "にじゅう"},
        {"99", "きゅうじゅうきゅう"},
        {"100", "ひゃく"},
        {"101", "ひゃくいち"},
        {"110", "ひゃくじゅう"},
        {"300", "さんびゃく"},
        {"600", "ろっぴゃく"},
        {"800", "はっぴゃく"},
        {"1000", "せん"},
        {"1001", "せんいち"},
        {"3000", "さんぜん"},
        {"8000", "はっせん"},
        {"2024", "にせんにじゅうよん"},
        {"10000", "いちまん"},
        {"11000", "いちまんいっせん"},
        {"1001000", "ひゃくまんいっせん"},
        {"100000000", "いちおく"},
        {"100000001", "いちおくいち"},
        {"100050000", "いちおくごまん"},
        {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
        {"1,234", "せんにひゃくさんじゅうよん"},
        {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
        {"0012345678", "ゼロゼロいちにさんよんごろくななはち"},
        {"", ""},
        {",,", ""},
        {"0000", "ゼロ"},
        {"10010", "いちまんじゅう"},
        {"300000", "さんじゅうまん"},
    };
    for (const auto& c : cases) {
        const std::string reading = JapaneseNumberReader::hiragana(c.digits);
        EXPECT_EQ(reading, c.reading) << c.digits;
        EXPECT_EQ(reading.find(' '), std::string::npos) << c.digits;
    }
}

} // namespace
} // namespace corvenna
