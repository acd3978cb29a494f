#include "engine/synthesis/supertonic3/supertonic3_error.h"
#include "engine/synthesis/supertonic3/supertonic3_unicode_processor.h"
#include "platform/unicode.h"
#include "testing/failure_message.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using P = Supertonic3UnicodeProcessor;

std::string body(const std::string& text) {
    const std::string wrapped = P::preprocess(text, "en");
    EXPECT_TRUE(wrapped.starts_with("<en>") && wrapped.ends_with("</en>")) << wrapped;
    return wrapped.substr(4, wrapped.size() - 9);
}

TEST(Supertonic3UnicodeProcessor, PreprocessRows) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"Hello world", "Hello world."},
        {"Hi , there", "Hi, there."},
        {"Hi!", "Hi!"},
        {"(see note)", "(see note)"},
        {"A\u2014B", "A-B."},
        {"x / y", "x y."},
        {"e.g., this", "for example, this."},
        {"i.e., that", "that is, that."},
        {"mail@home", "mail at home."},
        {"\u201Cquoted\u201D", "\"quoted\""},
        {"it\u2019s", "it's."},
        {"\u00A9 2026 \\o", "2026 o."},
        {"smile \U0001F600 \U0001F1EB\U0001F1F7 \u2600", "smile."},
        {"\uFF21", "A."},
        {"a\n\t  b", "a b."},
        {"say \"\"\"hi\"", "say \"hi\""},
        {"  ", ""},
        {"<speak>hi</speak>", "<speak>hi< speak>."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(body(c.text), c.expected) << c.text;
    EXPECT_EQ(platform::unicode::scalars(P::preprocess("Hello world", "en")).size(), 21u);
}

TEST(Supertonic3UnicodeProcessor, EncodesTaggedScalarsThroughTheIndexer) {
    std::vector<std::int64_t> indexer(128);
    for (std::size_t v = 0; v < indexer.size(); ++v)
        indexer[v] = static_cast<std::int64_t>(v) * 2;
    const P processor(indexer);
    const auto encoded = processor.encode({"Hi\u00E9"}, {"en"});
    ASSERT_EQ(encoded.ids.size(), 1u);
    // "<en>Hie" + U+0301 (beyond the table) + ".</en>"
    const std::vector<std::int64_t> expected{'<' * 2, 'e' * 2, 'n' * 2, '>' * 2, 'H' * 2, 'i' * 2, 'e' * 2,
                                             -1,      '.' * 2, '<' * 2, '/' * 2, 'e' * 2, 'n' * 2, '>' * 2};
    EXPECT_EQ(std::vector<std::int64_t>(encoded.ids[0].begin(), encoded.ids[0].begin() + 14), expected);
    EXPECT_EQ(encoded.ids[0][14], 0);
    EXPECT_EQ(encoded.mask[0].size(), 1u);
    EXPECT_EQ(encoded.mask[0][0][13], 1.0f);
    EXPECT_EQ(encoded.mask[0][0][14], 0.0f);
}

TEST(Supertonic3UnicodeProcessor, LongTextsFillTheRow) {
    const P processor(std::vector<std::int64_t>(256, 7));
    const auto encoded = processor.encode({std::string(200, 'a')}, {"en"});
    EXPECT_EQ(encoded.ids[0], std::vector<std::int64_t>(128, 7));
    EXPECT_EQ(encoded.mask[0][0], std::vector<float>(128, 1.0f));
}

TEST(Supertonic3UnicodeProcessor, RefusesUnknownLanguagesAndEmptyText) {
    const P processor(std::vector<std::int64_t>(256, 1));
    EXPECT_TRUE(testing_support::failureMessage([&] {
                    processor.encode({"hi"}, {"zh"});
                }).starts_with("Supertonic3 unsupported language 'zh'. Available: en, ko"));
    EXPECT_TRUE(testing_support::failureMessage([&] {
                    processor.encode({"hi"}, {"EN"});
                }).starts_with("Supertonic3 unsupported language 'EN'"));
    EXPECT_EQ(testing_support::failureMessage([&] { processor.encode({"\U0001F600 \U0001F680"}, {"en"}); }),
              "Supertonic3 received empty text after normalization.");
    const auto none = processor.encode({}, {});
    EXPECT_TRUE(none.ids.empty());
    EXPECT_TRUE(none.mask.empty());
    EXPECT_THROW(processor.encode({"a", "b"}, {"en"}), Supertonic3Error);
}

TEST(Supertonic3UnicodeProcessor, MaskRows) {
    const auto rows = P::mask({0, 2, 5}, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(rows[1][0], (std::vector<float>{1, 1, 0}));
    EXPECT_EQ(rows[2][0], (std::vector<float>{1, 1, 1}));
}

} // namespace
} // namespace corvenna
