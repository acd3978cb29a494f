#include "engine/synthesis/chatterbox/chatterbox_punctuation_normalizer.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(ChatterboxPunctuationNormalizer, Multilingual) {
    const Case cases[] = {
        {"", "You need to add some text for me to talk."},
        {"   ", "."},
        {"hello", "Hello."},
        {" hello", "hello."}, // the leading space blocks the capital
        {"Wait...", "Wait,"},
        {"a - b; c: d", "A, b,  c, d."},
        {"\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82", "\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82"}, // 你好。
        {"\xC2\xBFQu\xC3\xA9 tal?", "\xC2\xBFQu\xC3\xA9 tal?"},                           // ¿Qué tal?
        {"a\t\n b\u2003c", "A b c."},
        {"\u201Cquoted\u201D \u2018x\u2019", "\"quoted\" 'x'."},
        {"one\u2014two\u2013three", "One-two-three."},
        {"one\u2014", "One-"},
        {"list , of", "List, of."},
        {"\xC3\x9F"
         "e",
         "SSe."}, // full upper-case mapping of the first character
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9."},
        {"1 apple", "1 apple."},
        {"ok\xFF", "Ok\xEF\xBF\xBD."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChatterboxPunctuationNormalizer::multilingual().normalize(c.input), c.expected) << c.input;
}

TEST(ChatterboxPunctuationNormalizer, Nano) {
    const Case cases[] = {
        {"", "You need to add some text for me to talk."},
        {" \t ", ""},
        {"Wait...", "Wait..."},
        {"a; b", "A; b."},
        {"a - b", "A - b."},
        {"wait\u2026", "Wait,"},
        {"time: now", "Time, now."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChatterboxPunctuationNormalizer::nano().normalize(c.input), c.expected) << c.input;
}

} // namespace
} // namespace corvenna
