#include "engine/synthesis/frontend/european/phoneme_chunker.h"
#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;
using Pieces = std::vector<std::string>;

TEST(PhonemeChunker, CutsAfterTheNearestBlankOrBoundary) {
    struct Case {
        std::string text;
        std::int64_t maxLength;
        bool scalars;
        Pieces pieces;
    };
    const Case cases[] = {
        {"", 10, true, {}},
        {" \n\t ", 10, true, {}},
        {"  short  ", 9, true, {"short"}},
        {"  short  ", 8, true, {"short"}},
        {"abc def ghi jkl", 10, false, {"abc def", "ghi jkl"}},
        {"abcdefghij", 5, true, {"abcde", "fghij"}},
        {"ab,cdefgh", 6, true, {"ab,", "cdefgh"}},
        {",abcdefgh", 4, true, {",abc", "defg", "h"}},
        {"ab    cd    ef", 4, true, {"ab", "cd", "ef"}},
        {"ab.cd!ef?gh", 5, true, {"ab.", "cd!", "ef?gh"}},
        {"a\xE2\x80\xA6"
         "bcdef",
         4,
         true,
         {"a\xE2\x80\xA6", "bcde", "f"}},
        {"abcdef", 0, true, {"a", "b", "c", "d", "e", "f"}},
        {"abcdef", -3, true, {"a", "b", "c", "d", "e", "f"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PhonemeChunker::chunk(c.text, c.maxLength, PhonemeChunker::defaultBoundaryPunctuation(),
                                        c.scalars),
                  c.pieces)
            << c.text << " / " << c.maxLength;
    }
}

TEST(PhonemeChunker, CountsScalarsOrCharacters) {
    const std::string decomposed = "e\xCC\x81"; // one character, two scalars
    const std::string text = decomposed + decomposed + decomposed;
    EXPECT_EQ(PhonemeChunker::chunk(text, 3, PhonemeChunker::defaultBoundaryPunctuation(), false),
              Pieces{text});
    EXPECT_EQ(PhonemeChunker::chunk(text, 3, PhonemeChunker::defaultBoundaryPunctuation(), true),
              (Pieces{"e\xCC\x81"
                      "e",
                      "\xCC\x81"
                      "e\xCC\x81"}));
}

TEST(PhonemeChunker, UsesTheGivenBoundarySet) {
    EXPECT_EQ(PhonemeChunker::chunk("ab|cdefgh", 6, {"|"}, true), (Pieces{"ab|", "cdefgh"}));
    EXPECT_EQ(PhonemeChunker::chunk("ab,cdefgh", 6, {"|"}, true), (Pieces{"ab,cde", "fgh"}));
}

std::vector<std::string_view> nonBlankUnits(std::string_view text, bool scalars) {
    std::vector<std::string_view> out;
    if (scalars) {
        std::size_t start = 0;
        for (std::size_t i = 1; i <= text.size(); ++i) {
            if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                if (!unicode::isWhitespace(text.substr(start, i - start)))
                    out.push_back(text.substr(start, i - start));
                start = i;
            }
        }
        return out;
    }
    for (std::string_view character : unicode::characters(text)) {
        if (!unicode::isWhitespace(character))
            out.push_back(character);
    }
    return out;
}

TEST(PhonemeChunker, SeededTextsGiveTrimmedPiecesWithinTheLimitInOrder) {
    const std::vector<std::string> alphabet{"a",
                                            "ˈ",
                                            "ə",
                                            " ",
                                            "  ",
                                            ",",
                                            ".",
                                            "\xE2\x80\x94",
                                            "\n",
                                            "e\xCC\x81",
                                            "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
                                            "\xC2\xA0",
                                            "t",
                                            "\xCC\x81",
                                            "k"};
    std::mt19937 random(105);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 120);
    std::uniform_int_distribution<std::int64_t> limit(1, 30);
    for (int round = 0; round < 2000; ++round) {
        // A combining mark right after a blank makes a blank character whose mark trimming keeps and the
        // start of a piece skips; such texts are left out here.
        std::string text;
        for (int i = length(random); i > 0; --i) {
            const std::string& next = alphabet[pick(random)];
            const std::u32string sofar = unicode::scalars(text);
            if (next == "\xCC\x81" && !sofar.empty() && unicode::isWhitespace(sofar.back()))
                continue;
            text += next;
        }
        const std::int64_t maxLength = limit(random);
        for (bool scalars : {true, false}) {
            const Pieces pieces =
                PhonemeChunker::chunk(text, maxLength, PhonemeChunker::defaultBoundaryPunctuation(), scalars);
            // Each piece read on its own: joining them could merge a leading mark into the piece before.
            std::vector<std::string_view> actual;
            for (const auto& piece : pieces) {
                EXPECT_FALSE(piece.empty());
                EXPECT_EQ(unicode::trimmed(piece), piece);
                const auto scalarCount = static_cast<std::int64_t>(unicode::scalars(piece).size());
                const auto characterCount = static_cast<std::int64_t>(unicode::characterCount(piece));
                EXPECT_LE(characterCount, maxLength) << text;
                if (scalars) {
                    EXPECT_LE(scalarCount, maxLength) << text;
                }
                const auto units = nonBlankUnits(piece, scalars);
                actual.insert(actual.end(), units.begin(), units.end());
            }
            const auto expected = nonBlankUnits(text, scalars);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), actual.begin(), actual.end())) << text;
        }
    }
}

TEST(PhonemeChunker, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(PhonemeChunker::chunk("ab\xFF", 10), Pieces{"ab\xEF\xBF\xBD"});
}

} // namespace
} // namespace corvenna
