#include "engine/synthesis/frontend/european/ssml_tag_parser.h"
#include "platform/unicode.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;
using Tag = SSMLParsedTag;

TEST(SSMLTagParser, FindsTheThreeElementsLastFirst) {
    const std::string text =
        "Say <sub alias=\"World Wide Web\">WWW</sub>, <phoneme ph='təˈmeɪtoʊ'>tomato</phoneme>"
        " and <say-as interpret-as=\"date\" format='dmy'>25/12/2024</say-as>.";
    const auto tags = SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0].type, Tag::TagType(Tag::SayAs{"date", "dmy", "25/12/2024"}));
    EXPECT_EQ(tags[1].type, Tag::TagType(Tag::Phoneme{"ipa", "təˈmeɪtoʊ", "tomato"}));
    EXPECT_EQ(tags[2].type, Tag::TagType(Tag::Sub{"World Wide Web", "WWW"}));
    EXPECT_EQ(text.substr(tags[2].begin, tags[2].end - tags[2].begin),
              "<sub alias=\"World Wide Web\">WWW</sub>");
    EXPECT_EQ(text.substr(tags[0].begin, tags[0].end - tags[0].begin),
              "<say-as interpret-as=\"date\" format='dmy'>25/12/2024</say-as>");
}

TEST(SSMLTagParser, ReadsNamesAndAttributesInAnyCase) {
    const auto tags =
        SSMLTagParser::parse("<PHONEME PH=\"a\" Alphabet='x-sampa'>A</Phoneme><Sub ALIAS='b'>B</SUB>"
                             "<Say-As Interpret-As=\"Cardinal\">1</SAY-AS><\u017Fub alias='s'>S</sub>");
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[0].type, Tag::TagType(Tag::Sub{"s", "S"})) << "U+017F folds to s";
    EXPECT_EQ(tags[1].type, Tag::TagType(Tag::SayAs{"Cardinal", std::nullopt, "1"}));
    EXPECT_EQ(tags[2].type, Tag::TagType(Tag::Sub{"b", "B"}));
    EXPECT_EQ(tags[3].type, Tag::TagType(Tag::Phoneme{"x-sampa", "a", "A"}));
}

TEST(SSMLTagParser, LeavesMalformedElementsUnrecognised) {
    for (const char* text : {
             "<phoneme>x</phoneme>",                // no attributes
             "<phoneme alphabet='ipa'>x</phoneme>", // no ph
             "<phoneme ph=x>x</phoneme>",           // unquoted
             "<sub alias='a'><b>x</b></sub>",       // nested markup
             "<sub alias='a'>x",                    // not closed
             "<sub alias='a'>x</phoneme>",          // another closing name
             "<sub/>",                              // no self-closing form
             "<subalias='a'>x</sub>",               // no blank after the name
             "<speak>plain</speak>",                // other elements
             "<say-as format='dmy'>1</say-as>",     // no interpret-as
             "<sub alias=\"a'>x</sub>",             // a quote inside a quote ends the value
         }) {
        const auto tags = SSMLTagParser::parse(text);
        if (std::string_view(text) == "<sub alias=\"a'>x</sub>") {
            ASSERT_EQ(tags.size(), 1u) << "the two quotation marks need not agree";
            EXPECT_EQ(tags[0].type, Tag::TagType(Tag::Sub{"a", "x"}));
            continue;
        }
        EXPECT_TRUE(tags.empty()) << text;
    }
}

TEST(SSMLTagParser, ABlankBeforeTheClosingMarkCountsAsTheAttributeText) {
    // "\s+" gives its last blank back so that "[^>]+" matches; then no attribute is found.
    EXPECT_TRUE(SSMLTagParser::parse("<sub  >x</sub>").empty());
    EXPECT_TRUE(SSMLTagParser::parse("<sub >x</sub>").empty());
}

// What the element patterns find through ICU, for comparison.
std::vector<Tag> referenceTags(const std::string& text) {
    const std::u16string u16 = unicode::toUtf16(text);
    // UTF-16 offset → UTF-8 offset.
    std::vector<std::size_t> byteOffset(u16.size() + 1, 0);
    {
        std::size_t bytes = 0;
        std::size_t units = 0;
        for (char32_t scalar : unicode::scalars(text)) {
            byteOffset[units] = bytes;
            std::string encoded;
            unicode::appendScalar(encoded, scalar);
            bytes += encoded.size();
            units += scalar > 0xFFFF ? 2 : 1;
        }
        byteOffset[units] = bytes;
    }
    auto slice = [&](const std::pair<std::size_t, std::size_t>& r) {
        return unicode::toUtf8(std::u16string_view(u16).substr(r.first, r.second - r.first));
    };
    auto attribute = [&](const std::string& attributes, const char* name) -> std::optional<std::string> {
        const unicode::Regex regex(std::string("\\b") + name + "\\s*=\\s*[\"']([^\"']*)[\"']", true);
        const std::u16string a = unicode::toUtf16(attributes);
        const auto match = regex.firstMatchUtf16(a);
        if (!match || !match->groups[1])
            return std::nullopt;
        return unicode::toUtf8(std::u16string_view(a).substr(
            match->groups[1]->first, match->groups[1]->second - match->groups[1]->first));
    };
    std::vector<Tag> tags;
    for (const char* name : {"phoneme", "sub", "say-as"}) {
        const unicode::Regex element(std::string("<") + name + "\\s+([^>]+)>([^<]*)</" + name + ">", true);
        for (const auto& match : element.matchGroupsUtf16(u16)) {
            const std::string attributes = slice(*match.groups[1]);
            const std::string content = slice(*match.groups[2]);
            Tag tag{Tag::Sub{}, byteOffset[match.groups[0]->first], byteOffset[match.groups[0]->second]};
            if (std::string_view(name) == "phoneme") {
                const auto ph = attribute(attributes, "ph");
                if (!ph)
                    continue;
                tag.type = Tag::Phoneme{attribute(attributes, "alphabet").value_or("ipa"), *ph, content};
            } else if (std::string_view(name) == "sub") {
                const auto alias = attribute(attributes, "alias");
                if (!alias)
                    continue;
                tag.type = Tag::Sub{*alias, content};
            } else {
                const auto interpretAs = attribute(attributes, "interpret-as");
                if (!interpretAs)
                    continue;
                tag.type = Tag::SayAs{*interpretAs, attribute(attributes, "format"), content};
            }
            tags.push_back(tag);
        }
    }
    std::stable_sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.begin > b.begin; });
    return tags;
}

// Random markup: noise and element-like pieces, each part of which may be left out or changed.
class MarkupGenerator {
public:
    explicit MarkupGenerator(unsigned seed) : random_(seed) {}

    std::string text() {
        std::string out;
        for (int i = below(6); i >= 0; --i)
            out += chance(3) ? noise() : element();
        return out;
    }

private:
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(int oneIn) { return below(oneIn) == 0; }
    const std::string& any(const std::vector<std::string>& items) {
        return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
    }

    std::string noise() {
        static const std::vector<std::string> pieces{
            "<", ">", "/",  "</", " ",       "\t",       "\n",     "a",      "42", "é", "\xF0\x9F\x98\x80",
            "=", "'", "\"", "&",  "<speak>", "\xCC\x81", "\u00A0", "\u2028", "x y"};
        std::string out;
        for (int i = below(5); i >= 0; --i)
            out += any(pieces);
        return out;
    }

    std::string name(const std::string& base) {
        std::string out;
        for (char c : base) {
            if (c == 's' && chance(4))
                out += "\u017F";
            else if (c != '-' && chance(3))
                out += static_cast<char>(c - 'a' + 'A');
            else
                out += c;
        }
        return chance(12) ? out + "x" : out;
    }

    std::string element() {
        static const std::vector<std::string> names{"phoneme", "sub", "say-as"};
        static const std::vector<std::string> blanks{" ",      "  ",     "\t", "\n",
                                                     "\u00A0", "\u3000", "",   " \u2028 "};
        static const std::vector<std::string> attributes{"ph='a b'",
                                                         "ph=\"t\u0259\"",
                                                         "PH = 'x'",
                                                         "ph=x",
                                                         "ph='a\"",
                                                         "alphabet='ipa'",
                                                         "alias='w'",
                                                         "Alias=\"World Wide Web\"",
                                                         "alias=''",
                                                         "interpret-as='cardinal'",
                                                         "interpret-as=\"date\"",
                                                         "format='dmy'",
                                                         "other='1'",
                                                         "<",
                                                         "=",
                                                         "xph='q'",
                                                         "ph",
                                                         "'"};
        static const std::vector<std::string> contents{"42", "word", "",   " spaced ",         "25/12/2024",
                                                       "é",  "<b>",  "a<", "\xF0\x9F\x98\x80", ">"};
        const std::string base = any(names);
        std::string out = "<" + name(base) + any(blanks);
        for (int i = below(3); i >= 0; --i)
            out += any(attributes) + (chance(2) ? " " : "");
        if (!chance(10))
            out += ">";
        out += any(contents);
        if (!chance(10))
            out += "</" + (chance(8) ? name(any(names)) : name(base)) + (chance(10) ? "" : ">");
        return out;
    }

    std::mt19937 random_;
};

TEST(SSMLTagParser, FindsWhatTheElementPatternsFindOnRandomMarkup) {
    MarkupGenerator generator(112);
    std::size_t found = 0;
    for (int round = 0; round < 5000; ++round) {
        const std::string text = generator.text();
        const auto expected = referenceTags(text);
        found += expected.size();
        ASSERT_EQ(SSMLTagParser::parse(text), expected) << text;
    }
    EXPECT_GT(found, 1000u) << "the random markup holds enough elements to compare";
}

TEST(SSMLTagParser, AnUnclosedNameRepeatedIsScannedOnce) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "<phoneme a";
    EXPECT_TRUE(SSMLTagParser::parse(text).empty());
    text += "><sub alias='x'>y</sub>";
    ASSERT_EQ(SSMLTagParser::parse(text).size(), 1u);
}

} // namespace
} // namespace corvenna
