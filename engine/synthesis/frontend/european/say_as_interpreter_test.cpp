#include "engine/synthesis/frontend/european/say_as_interpreter.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

struct Case {
    std::string content;
    std::string type;
    std::optional<std::string> format;
    std::string words;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::optional<std::string_view> format =
            c.format ? std::optional<std::string_view>(*c.format) : std::nullopt;
        EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.type, format), c.words)
            << "'" << c.content << "' as '" << c.type << "'";
    }
}

TEST(SayAsInterpreter, MatchesTypesIgnoringCaseAndSpaces) {
    check({
        {"42", " Cardinal ", {}, "forty-two"},
        {"42", "\tNUMBER", {}, "forty-two"},
        {"AB", "spell-out", {}, "A B"},
        {"AB", "Characters", {}, "A B"},
        {" 42 ", "currency", {}, " 42 "},
        {" x ", "unknown", {}, " x "},
        {"42", "cardinal\n", {}, "42"}, // a line break is not trimmed from the type
    });
}

TEST(SayAsInterpreter, ReadsCharactersOneByOne) {
    check({
        {"ABC", "characters", {}, "A B C"},
        {"", "characters", {}, ""},
        {"a b", "characters", {}, "a   b"},
        {"e\xCC\x81t\xC3\xA9", "characters", {}, "e\xCC\x81 t \xC3\xA9"},
        {"  x  ", "characters", {}, "x"},
    });
}

TEST(SayAsInterpreter, ReadsCardinals) {
    check({
        {"1,234", "cardinal", {}, "one thousand two hundred thirty-four"},
        {"3.5", "cardinal", {}, "thirty-five"},
        {"1-2", "cardinal", {}, "1-2"},
        {"-7", "cardinal", {}, "minus seven"},
        {"\xC2\xBD", "cardinal", {}, "\xC2\xBD"},
        {"abc", "cardinal", {}, "abc"},
        {" 105 ", "cardinal", {}, "one hundred five"},
        {" x ", "cardinal", {}, "x"},
        {"99999999999999999999", "cardinal", {}, "99999999999999999999"},
        {"1000000000000000000", "cardinal", {}, "1,000,000,000,000,000,000"},
    });
}

TEST(SayAsInterpreter, ReadsOrdinals) {
    check({
        {"21", "ordinal", {}, "twenty-first"},
        {"112", "ordinal", {}, "one hundred twelfth"},
        {"111", "ordinal", {}, "one hundred eleventh"},
        {"113", "ordinal", {}, "one hundred thirteenth"},
        {"40", "ordinal", {}, "fortieth"},
        {"3", "ordinal", {}, "third"},
        {"0", "ordinal", {}, "zeroth"},
        {"100", "ordinal", {}, "one hundredth"},
        {"24", "ordinal", {}, "twenty-fourth"},
        {"22", "ordinal", {}, "twenty-second"},
        {"23", "ordinal", {}, "twenty-third"},
        {"25", "ordinal", {}, "twenty-fifth"},
        {"28", "ordinal", {}, "twenty-eighth"},
        {"29", "ordinal", {}, "twenty-ninth"},
        {"-5", "ordinal", {}, "fifth"},
        {"2nd", "ordinal", {}, "second"},
        {"x", "ordinal", {}, "x"},
    });
}

TEST(SayAsInterpreter, ReadsYears) {
    check({
        {"2000", "year", {}, "two thousand"},
        {"2007", "year", {}, "two thousand seven"},
        {"1905", "year", {}, "nineteen oh five"},
        {"1900", "year", {}, "nineteen hundred"},
        {"3000", "year", {}, "thirty hundred"},
        {"999", "year", {}, "nine hundred ninety-nine"},
        {"12000", "year", {}, "twelve thousand"},
        {"1985", "year", {}, "nineteen eighty-five"},
        {"2010", "year", {}, "twenty ten"},
        {"2024", "year", {}, "twenty twenty-four"},
        {"2105", "year", {}, "twenty-one oh five"},
        {"1990s", "year", {}, "nineteen ninety"},
        {"'85", "year", {}, "eighty-five"},
        {" words ", "year", {}, " words "},
    });
}

TEST(SayAsInterpreter, ReadsDigitsAndTelephoneNumbers) {
    check({
        {"a1b2", "digits", {}, "one two"},
        {"abc", "digits", {}, ""},
        {"\xD9\xA3", "digits", {}, ""},
        {"007", "digits", {}, "zero zero seven"},
        {"555-0100", "telephone", {}, "five five five zero one zero zero"},
        {"+1 (555)", "telephone", {}, "one five five five"},
        {"none", "telephone", {}, ""},
    });
}

TEST(SayAsInterpreter, ReadsDates) {
    check({
        {"25.12.2024", "date", "DMY", "twenty-fifth December twenty twenty-four"},
        {"12/25/2024", "date", {}, "December twenty-fifth twenty twenty-four"},
        {"13/01/2024", "date", {}, "13/01/2024"},
        {"7/4", "date", {}, "7/4"},
        {"7/4", "date", "md", "July fourth"},
        {"4/7", "date", "dm", "fourth July"},
        {"2024-03-09", "date", "ymd", "twenty twenty-four March ninth"},
        {"1999", "date", "y", "nineteen ninety-nine"},
        {"3", "date", "m", "March"},
        {"3", "date", "d", "third"},
        {"1/2/2003", "date", "other", "January second two thousand three"},
        {"1/2/2003", "date", " dmy", "January second two thousand three"}, // the format is not trimmed
        {"no date", "date", {}, "no date"},
        {"1/2/3/4", "date", {}, "January second three"},
    });
}

TEST(SayAsInterpreter, ReadsTimesAndDurations) {
    check({
        {"1'", "time", {}, "one minute"},
        {"45\"", "time", {}, "forty-five seconds"},
        {"2'30\"", "time", {}, "two minutes thirty seconds"},
        {"0'0\"", "time", {}, "0'0\""},
        {"12:00", "time", {}, "twelve o'clock"},
        {"7:05", "time", {}, "seven oh five"},
        {"10:30:15", "time", {}, "ten thirty"},
        {"13:05", "time", {}, "thirteen oh five"},
        {"word", "time", {}, "word"},
        {"7:", "time", {}, "7:"},
        {" 7 : 45 ", "time", {}, "seven forty-five"},
    });
}

TEST(SayAsInterpreter, ReadsFractions) {
    check({
        {"1/2", "fraction", {}, "one half"},
        {"3/2", "fraction", {}, "three halves"},
        {"3/4", "fraction", {}, "three quarters"},
        {"1/4", "fraction", {}, "one quarter"},
        {"2/3", "fraction", {}, "two thirds"},
        {"1/3", "fraction", {}, "one third"},
        {"3/8", "fraction", {}, "three eighths"},
        {"2/1", "fraction", {}, "two firsts"},
        {"1 1/2", "fraction", {}, "one and one half"},
        {"1+1/2", "fraction", {}, "one and one half"},
        {"1/0", "fraction", {}, "1/0"},
        {"1/2/3", "fraction", {}, "1/2/3"},
        {"half", "fraction", {}, "half"},
    });
}

TEST(SayAsInterpreter, InvalidUtf8IsReadAsReplacementCharacters) {
    EXPECT_EQ(SayAsInterpreter::interpret("a\xFF", "characters"), "a \xEF\xBF\xBD");
    EXPECT_EQ(SayAsInterpreter::interpret("\xFF", "currency"), "\xEF\xBF\xBD");
}

TEST(SayAsInterpreter, ThreadsGiveTheSerialResults) {
    const std::vector<std::pair<std::string, std::string>> inputs{
        {"1,234", "cardinal"}, {"112", "ordinal"},    {"1905", "year"},         {"12/25/2024", "date"},
        {"2'30\"", "time"},    {"1 1/2", "fraction"}, {"555-0100", "telephone"}};
    std::vector<std::string> serial;
    for (const auto& [content, type] : inputs)
        serial.push_back(SayAsInterpreter::interpret(content, type));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                for (std::size_t i = 0; i < inputs.size(); ++i)
                    EXPECT_EQ(SayAsInterpreter::interpret(inputs[i].first, inputs[i].second), serial[i]);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
}

} // namespace
} // namespace corvenna
