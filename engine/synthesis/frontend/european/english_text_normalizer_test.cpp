#include "engine/synthesis/frontend/european/english_text_normalizer.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

struct Case {
    std::string text;
    std::string normalized;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(EnglishTextNormalizer::normalize(c.text), c.normalized) << c.text;
}

TEST(EnglishTextNormalizer, LeavesTextWithoutFormsIdentical) {
    check({
        {"", ""},
        {"Hello,  world!\n\tNothing to read here: (a) [b] {c}.",
         "Hello,  world!\n\tNothing to read here: (a) [b] {c}."},
        {"World War II", "World War II"},
        {"mp3 and 3D and A4", "mp3 and 3D and A4"},
        {"1,234 and 12:30 and 3.14.15", "1,234 and 12:30 and 3.14.15"},
    });
}

TEST(EnglishTextNormalizer, SpellsRomanEnumerators) {
    check({
        {"See (v) here.", "See (v) here."},
        {"See (v) and (vi).", "See (five) and (six)."},
        {"Only (ii) here.", "Only (two) here."},
        {"Only (i) here.", "Only (one) here."},
        {"Only (xx) here.", "Only (xx) here."},
        {"Only (iiii) here.", "Only (iiii) here."},
        {"(iiii) and (ii)", "(iiii) and (two)"},
        {"I. Introduction", "I. Introduction"},
        {"I. Introduction\nII. Methods", "one. Introduction\ntwo. Methods"},
        {"  iv) indented", "  four) indented"},
        {"first; iii) third", "first; three) third"},
        {"x(ii)", "x(ii)"},
        {"(ii)a", "(ii)a"},
        {"(XXXIX) and (XL)", "(XXXIX) and (XL)"},
        {"(XXXIX) and (ii)", "(thirty nine) and (two)"},
        {"(iV)", "(iV)"},
    });
}

TEST(EnglishTextNormalizer, SpellsClockTimesWithMeridiem) {
    check({
        {"at 3:05pm", "at three oh five p m"},
        {"at 12:00 a.m. sharp", "at twelve o'clock a m sharp"},
        {"10:30 a.m.", "ten thirty a m"},
        {"01:30 pm", "01:30 pm"},
        {"9:45 PM.", "nine forty five p m."},
        {"13:05 pm", "13:05 pm"},
        {"3:05pmx", "3:05pmx"},
    });
}

TEST(EnglishTextNormalizer, SpellsDecades) {
    check({
        {"the 1990s", "the nineteen nineties"},
        {"the '80s", "the eighties"},
        {"the '90s", "the nineties"},
        {"the 2000s", "the two thousands"},
        {"the 1900s", "the nineteen hundreds"},
        {"the 1995s", "the 1995s"},
        {"the 00s", "the 00s"},
        {"the 20s", "the twenties"},
    });
}

TEST(EnglishTextNormalizer, SpellsDecimalsOrdinalsAndNumbers) {
    check({
        {"3.14", "three point one four"},
        {"21.05", "twenty one point zero five"},
        {"0.5", "zero point five"},
        {"2nd", "second"},
        {"21st", "twenty first"},
        {"112th", "one hundred twelfth"},
        {"11th", "eleventh"},
        {"13rd", "13rd"},
        {"2th and 11st", "2th and 11st"},
        {"1ST", "1ST"},
        {"007", "zero zero seven"},
        {"0999", "zero nine nine nine"},
        {"1999", "nineteen ninety nine"},
        {"2000", "two thousand"},
        {"2024", "twenty twenty four"},
        {"1066", "ten sixty six"},
        {"2100", "two thousand one hundred"},
        {"42", "forty two"},
        {"-5", "-five"},
        {"12345678901234567890", "12345678901234567890"},
        {"1000000000000000000", "1000000000000000000"},
    });
}

TEST(EnglishTextNormalizer, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(EnglishTextNormalizer::normalize("a\xFF 7"), "a\xEF\xBF\xBD seven");
    EXPECT_EQ(EnglishTextNormalizer::normalize("\xC3"), "\xEF\xBF\xBD");
}

TEST(EnglishInitialisms, ReadsAiAndUsLetterByLetter) {
    const auto& words = EnglishInitialisms::letterNameOverrides();
    EXPECT_EQ(words.size(), 2u);
    EXPECT_TRUE(words.contains("AI"));
    EXPECT_TRUE(words.contains("US"));
    EXPECT_FALSE(words.contains("us"));
}

std::string randomText(std::mt19937& random, std::size_t length) {
    static const std::vector<std::string> pieces{
        "1",        "9", "0", "2",  ".", ",", ":", "'", "s", "t", "h", "n", "d", "r", "a",
        "p",        "m", " ", "\n", "(", ")", "i", "v", "x", "I", "V", "X", ";", "é", "\xF0\x9F\x98\x80",
        "\xCC\x81", "-"};
    std::string text;
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (std::size_t i = 0; i < length; ++i)
        text += pieces[pick(random)];
    return text;
}

TEST(EnglishTextNormalizer, RandomTextsKeepTheirNonNumericShapeAndThreadsAgree) {
    std::mt19937 random(29);
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i)
        texts.push_back(randomText(random, 60));
    std::vector<std::string> serial;
    for (const auto& text : texts)
        serial.push_back(EnglishTextNormalizer::normalize(text));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i = 0; i < texts.size(); ++i)
                EXPECT_EQ(EnglishTextNormalizer::normalize(texts[i]), serial[i]);
        });
    }
    for (auto& thread : threads)
        thread.join();
    // What has no ASCII digit and no roman candidate passes unchanged.
    EXPECT_EQ(EnglishTextNormalizer::normalize("é\xF0\x9F\x98\x80 \xCC\x81 ';-"),
              "é\xF0\x9F\x98\x80 \xCC\x81 ';-");
}

} // namespace
} // namespace corvenna
