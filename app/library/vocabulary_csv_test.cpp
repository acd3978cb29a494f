#include "app/library/app_error.h"
#include "app/library/vocabulary_csv.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace vellorquin {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs(const std::vector<VocabularyEntry>& entries) {
    Pairs out;
    for (const VocabularyEntry& entry : entries)
        out.emplace_back(entry.phrase, entry.replacement);
    return out;
}

TEST(VocabularyCSV, DecodesRowsIntoEntries) {
    struct Case {
        const char* name;
        std::string text;
        Pairs expected;
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"header alone", "phrase,replacement", {}},
        {"header alone with its line end", "phrase,replacement\r\n", {}},
        {"only empty lines", "\n\r\n\r\r\n", {}},
        {"rows of empty fields are dropped", ",\n,,\n\"\",\"\"\nfoo,bar\n,", {{"foo", "bar"}}},
        {"header with rows",
         "phrase,replacement\r\nopen ai,OpenAI\r\npostgres,PostgreSQL\r\n",
         {{"open ai", "OpenAI"}, {"postgres", "PostgreSQL"}}},
        {"byte-order mark and header", "\xEF\xBB\xBFphrase,replacement\r\nfoo,bar\r\n", {{"foo", "bar"}}},
        {"byte-order mark without header",
         "\xEF\xBB\xBF"
         "foo,bar",
         {{"foo", "bar"}}},
        {"header judged by its trimmed, lower-cased first field",
         " Phrase , anything\nfoo,bar",
         {{"foo", "bar"}}},
        {"quoted header", "\"PHRASE\",\"REPLACEMENT\"\nfoo,bar", {{"foo", "bar"}}},
        {"a first field that is not exactly phrase is data", "phrases,x\n", {{"phrases", "x"}}},
        {"only the first row can be the header", "phrase,replacement\nphrase,x", {{"phrase", "x"}}},
        {"doubled quotes", "\"say \"\"hi\"\"\",\"a \"\"b\"\"\"", {{"say \"hi\"", "a \"b\""}}},
        {"quoted commas and line breaks",
         "\"a, b\",\"one\r\ntwo\nthree\rfour\"\nc,d",
         {{"a, b", "one\r\ntwo\nthree\rfour"}, {"c", "d"}}},
        {"phrase trimmed, replacement kept", " foo ,  bar ", {{"foo", "  bar "}}},
        {"quoted phrase trimmed", "\" foo\t\",x", {{"foo", "x"}}},
        {"phrase only is a hint", "foo", {{"foo", ""}}},
        {"trailing comma gives an empty replacement", "foo,\r\n", {{"foo", ""}}},
        {"quoted empty replacement", "foo,\"\"", {{"foo", ""}}},
        {"mixed line ends", "a,1\rb,2\nc,3\r\nd,4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
        {"empty lines between rows", "a,1\n\n\r\n\rb,2\n", {{"a", "1"}, {"b", "2"}}},
        {"non-ASCII text", "café,Café\n日本,ニッポン\n", {{"café", "Café"}, {"日本", "ニッポン"}}},
        {"fields beginning with a combining mark, quoted and not",
         "\"\xCC\x81x\",\xCC\x81y",
         {{"\xCC\x81x", "\xCC\x81y"}}},
    };
    for (const Case& c : cases) {
        try {
            EXPECT_EQ(pairs(VocabularyCSV::decode(c.text)), c.expected) << c.name;
        } catch (const AppError& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
    }
}

TEST(VocabularyCSV, RejectsMalformedText) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"quote after letters", "foo\"bar,x", "CSV contains a quote inside an unquoted field."},
        {"space before an opening quote", " \"foo\",x", "CSV contains a quote inside an unquoted field."},
        {"letter after a closing quote", "\"foo\"bar,x",
         "CSV contains unexpected text after a closing quote."},
        {"space after a closing quote", "a,b\n\"foo\" ,x",
         "CSV contains unexpected text after a closing quote."},
        {"unfinished quoted field", "a,b\n\"foo,bar\n", "CSV contains an unfinished quoted field."},
        {"unfinished after a doubled quote", "\"foo\"\"", "CSV contains an unfinished quoted field."},
        {"three columns after header and empty line", "phrase,replacement\n\na,b,c",
         "CSV row 1 must contain phrase and optional replacement columns."},
        {"three columns with an empty third", "a,b\r\n\"x\",\"y\",\"\"",
         "CSV row 2 must contain phrase and optional replacement columns."},
        {"row beginning with a comma", "a,b\n,c", "CSV row 2 has an empty phrase."},
        {"a quote with a combining mark inside an unquoted field", "a\"\xCC\x81,b",
         "CSV contains a quote inside an unquoted field."},
        {"row of spaces", "a,b\n\n   \n", "CSV row 2 has an empty phrase."},
        {"quoted blank phrase", "phrase,replacement\r\n\" \",x", "CSV row 1 has an empty phrase."},
    };
    for (const Case& c : cases) {
        try {
            const auto entries = VocabularyCSV::decode(c.text);
            ADD_FAILURE() << c.name << ": decoded " << entries.size() << " entries";
        } catch (const AppError& error) {
            EXPECT_EQ(error.what(), c.message) << c.name;
        }
    }
}

TEST(VocabularyCSV, EncodesQuotedFieldsWithCrLfLineEnds) {
    EXPECT_EQ(VocabularyCSV::encode({}), "phrase,replacement\r\n");
    const std::vector<VocabularyEntry> entries = {
        {platform::Uuid::random(), "say \"hi\"", "Hi, there"},
        {platform::Uuid::random(), "foo", ""},
    };
    EXPECT_EQ(VocabularyCSV::encode(entries),
              "phrase,replacement\r\n\"say \"\"hi\"\"\",\"Hi, there\"\r\n\"foo\",\"\"\r\n");
}

TEST(VocabularyCSV, EncodedEntriesDecodeToTheSamePhrasesWithNewIds) {
    const std::vector<VocabularyEntry> entries = {
        {platform::Uuid::random(), "open ai", "OpenAI"},
        {platform::Uuid::random(), "quote \" and , comma", "line\r\nbreak\nand \"\" quotes"},
        {platform::Uuid::random(), "hint only", ""},
        {platform::Uuid::random(), "spaces", "  kept  "},
        {platform::Uuid::random(), "phrase", "a row that looks like the header is not the first row"},
        {platform::Uuid::random(), "café 🙂", "\xE2\x80\xA8"},
    };
    const std::vector<VocabularyEntry> decoded = VocabularyCSV::decode(VocabularyCSV::encode(entries));
    EXPECT_EQ(pairs(decoded), pairs(entries));
    for (std::size_t i = 0; i < decoded.size(); ++i)
        EXPECT_NE(decoded[i].id, entries[i].id);
}

// Fields that begin with a mark which joins the character before it: the reader must still see the quote or
// comma in front of it, so that what it exports it can import again.
TEST(VocabularyCSV, MarksAtTheStartOfAFieldSurviveARoundTrip) {
    const std::string acute = "\xCC\x81";          // combining acute accent
    const std::string zwj = "\xE2\x80\x8D";        // zero width joiner
    const std::string vowelSignI = "\xE0\xA4\xBF"; // Devanagari vowel sign I, a spacing mark
    const std::string technologist = "\xF0\x9F\x91\xA9" + zwj + "\xF0\x9F\x92\xBB";
    struct Case {
        const char* name;
        std::string text;
        Pairs expected;
    };
    const std::vector<Case> cases = {
        {"combining mark after the opening quote",
         "\"" + acute + "e\",\"" + acute + "\"",
         {{acute + "e", acute}}},
        {"joiner after the opening quote", "\"" + zwj + "x\",\"" + zwj + "\"", {{zwj + "x", zwj}}},
        {"spacing mark after the opening quote", "\"" + vowelSignI + "\",y", {{vowelSignI, "y"}}},
        {"combining mark after a comma", "a," + acute + "b\r\nc,d", {{"a", acute + "b"}, {"c", "d"}}},
        {"combining mark after a doubled quote",
         "\"a\"\"" + acute + "b\",\"\"\"" + acute + "\"",
         {{"a\"" + acute + "b", "\"" + acute}}},
        {"combining mark after a closing quote's comma", "\"a\"," + acute + "\r\n", {{"a", acute}}},
        {"combining mark after a line end",
         "a,b\n" + acute + "c,d\r\n" + acute + "e,f",
         {{"a", "b"}, {acute + "c", "d"}, {acute + "e", "f"}}},
        {"CR LF inside a quoted field before a mark",
         "\"x\r\n" + acute + "y\",z",
         {{"x\r\n" + acute + "y", "z"}}},
        {"emoji joined by a joiner",
         technologist + "," + technologist + acute,
         {{technologist, technologist + acute}}},
        {"header then a marked row", "phrase,replacement\r\n\"" + acute + "\",\"\"\r\n", {{acute, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const std::vector<VocabularyEntry> decoded = VocabularyCSV::decode(c.text);
            EXPECT_EQ(pairs(decoded), c.expected);
            EXPECT_EQ(pairs(VocabularyCSV::decode(VocabularyCSV::encode(decoded))), c.expected);
        } catch (const AppError& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

} // namespace
} // namespace vellorquin
