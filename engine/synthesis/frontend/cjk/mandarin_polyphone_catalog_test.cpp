#include "engine/synthesis/frontend/cjk/mandarin_polyphone_catalog.h"
#include "platform/error.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Labels = std::vector<std::int64_t>;

TEST(MandarinPolyphoneCatalog, LabelsAreTheSortedReadings) {
    const MandarinPolyphoneCatalog catalog("行\tㄏㄤˊ\n行\tㄒㄧㄥˊ\n了 ㄌㄜ˙\n了\tㄌㄧㄠˇ\n");
    EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"行", "了"}));
    EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄌㄜ˙", "ㄌㄧㄠˇ", "ㄏㄤˊ", "ㄒㄧㄥˊ"}));
    EXPECT_EQ(*catalog.candidates("行"), (Labels{2, 3}));
    EXPECT_EQ(*catalog.candidates("了"), (Labels{0, 1}));
    EXPECT_EQ(catalog.candidates("中"), nullptr);
    EXPECT_EQ(*catalog.charIndex().find("了"), 1);
    EXPECT_EQ(catalog.bopomofo(2), "ㄏㄤˊ");
    EXPECT_EQ(catalog.bopomofoDigitForm(2), "ㄏㄤ2");
    EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);
    EXPECT_EQ(catalog.bopomofo(4), std::nullopt);
}

TEST(MandarinPolyphoneCatalog, CandidatesKeepTheOrderOfTheLines) {
    // The fourth-tone reading first: its label sorts after the second-tone one, so the indices descend.
    const MandarinPolyphoneCatalog catalog("为\tㄨㄟˋ\n为\tㄨㄟˊ\n为\tㄨㄟˋ\n位\tㄨㄟˋ\n");
    EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄨㄟˊ", "ㄨㄟˋ"}));
    EXPECT_EQ(*catalog.candidates("为"), (Labels{1, 0})); // the repeated pair counts once
    EXPECT_EQ(*catalog.candidates("位"), (Labels{1}));    // one label shared by two characters
}

TEST(MandarinPolyphoneCatalog, MessyFilesParseLikeCleanOnes) {
    const MandarinPolyphoneCatalog clean("行\tㄏㄤˊ\n行\tㄒㄧㄥˊ\n");
    const MandarinPolyphoneCatalog messy(
        "# catalogue\r\n\r\n   \r\n  行 \t  ㄏㄤˊ  \r\n\n\u3000行\tㄒㄧㄥˊ\r");
    EXPECT_EQ(messy.chars(), clean.chars());
    EXPECT_EQ(messy.labels(), clean.labels());
    EXPECT_EQ(*messy.candidates("行"), *clean.candidates("行"));
    EXPECT_TRUE(MandarinPolyphoneCatalog("").labels().empty());
    EXPECT_TRUE(MandarinPolyphoneCatalog("# only a comment\n").chars().empty());
}

TEST(MandarinPolyphoneCatalog, RefusesMalformedLines) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"行\tㄏㄤˊ\n行\n", "expected '<hanzi><sep><bopomofo>', got '行'"},
        {"行人 ㄏㄤˊ\n", "expected single hanzi in column 1, got '行人'"},
    };
    for (const auto& c : cases) {
        try {
            MandarinPolyphoneCatalog catalog(c.text);
            ADD_FAILURE() << c.text;
        } catch (const MandarinPolyphoneCatalog::LoadError& error) {
            EXPECT_EQ(error.what(), "POLYPHONIC_CHARS.txt parse error: " + c.message);
        }
    }
}

TEST(MandarinPolyphoneCatalog, ToneDigitForms) {
    struct Case {
        std::string reading;
        std::string expected;
    };
    const Case cases[] = {{"ㄏㄤˊ", "ㄏㄤ2"},
                          {"ㄌㄧㄠˇ", "ㄌㄧㄠ3"},
                          {"ㄨㄟˋ", "ㄨㄟ4"},
                          {"ㄌㄜ˙", "ㄌㄜ5"},
                          {"ㄓㄨㄥ", "ㄓㄨㄥ1"},
                          {"˙ㄌㄜ", "˙ㄌㄜ1"},
                          {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(c.reading), c.expected) << c.reading;
}

TEST(MandarinPolyphoneCatalog, LoadsFiles) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "POLYPHONIC_CHARS.txt", "行\tㄏㄤˊ\n");
    EXPECT_EQ(MandarinPolyphoneCatalog::load(dir / "POLYPHONIC_CHARS.txt").labels().size(), 1u);
    testing_support::writeFile(dir / "bad.txt", "行\t\xFF\n");
    EXPECT_THROW(MandarinPolyphoneCatalog::load(dir / "bad.txt"), platform::SystemError);
    EXPECT_THROW(MandarinPolyphoneCatalog::load(dir / "missing.txt"), platform::SystemError);
}

} // namespace
} // namespace corvenna
