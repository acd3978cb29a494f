#include "engine/synthesis/frontend/european/kokoro_ane_lexicon.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <string>

namespace corvenna {
namespace {

using testing_support::TempDir;

class KokoroAneLexiconTest : public ::testing::Test {
protected:
    TempDir temp;

    std::filesystem::path write(std::string_view json, std::string_view name = "fr_lexicon_cache.json") {
        const auto file = temp / name;
        testing_support::writeFile(file, json);
        return file;
    }
};

TEST_F(KokoroAneLexiconTest, ReadsTheThreeTables) {
    const auto lexicon = KokoroAneLexicon::load(write(R"({
        "lower": {"chat": ["ʃ", "a"], "vide": [], "Haut": ["o"]},
        "caseSensitive": {"Paris": ["p", "a", "ʁ", "i"]},
        "hAspire": ["haut", "héros", "haut"],
        "other": 5
    })"));
    EXPECT_EQ(lexicon.lower.size(), 3u);
    ASSERT_NE(lexicon.lower.find("chat"), nullptr);
    EXPECT_EQ(*lexicon.lower.find("chat"), "ʃa");
    ASSERT_NE(lexicon.lower.find("vide"), nullptr) << "an empty list stays as an empty pronunciation";
    EXPECT_EQ(*lexicon.lower.find("vide"), "");
    EXPECT_NE(lexicon.lower.find("Haut"), nullptr) << "words are kept as the file spells them";
    EXPECT_EQ(lexicon.lower.find("haut"), nullptr);
    EXPECT_EQ(*lexicon.caseSensitive.find("Paris"), "paʁi");
    EXPECT_EQ(lexicon.hAspireWords.size(), 2u);
    EXPECT_TRUE(lexicon.hAspireWords.contains("he\xCC\x81ros")) << "lookups compare canonically";
}

TEST_F(KokoroAneLexiconTest, OptionalTablesMayBeMissingOrNull) {
    for (const char* json : {R"({"lower": {"a": ["a"]}})", R"({"lower": {"a": ["a"]}, "caseSensitive": null,
                              "hAspire": null})"}) {
        const auto lexicon = KokoroAneLexicon::load(write(json));
        EXPECT_EQ(lexicon.lower.size(), 1u) << json;
        EXPECT_TRUE(lexicon.caseSensitive.empty()) << json;
        EXPECT_TRUE(lexicon.hAspireWords.empty()) << json;
    }
}

TEST_F(KokoroAneLexiconTest, RefusesBrokenFilesWithTheirCause) {
    struct Case {
        std::string json;
        std::string message;
    };
    const std::string prefix =
        "KokoroAne input processing failed: Failed to load lexicon cache es_lexicon_cache.json: ";
    const Case cases[] = {
        {R"({"caseSensitive": {}})", "Invalid value at lower: expected a value (the key is required)."},
        {R"({"lower": []})", "Invalid value at lower: expected an object, found an array."},
        {R"({"lower": {"a": "a"}})", "Invalid value at lower.a: expected an array."},
        {R"({"lower": {"a": [1]}})", "Invalid value at lower.a[0]: expected a text, found a number."},
        {R"({"lower": {}, "caseSensitive": "x"})",
         "Invalid value at caseSensitive: expected an object, found a text."},
        {R"({"lower": {}, "hAspire": "h"})", "Invalid value at hAspire: expected an array."},
        {R"([1])", "Invalid value at the top level: expected an object, found an array."},
    };
    for (const Case& c : cases) {
        try {
            KokoroAneLexicon::load(write(c.json, "es_lexicon_cache.json"));
            ADD_FAILURE() << c.json;
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
            EXPECT_EQ(error.what(), prefix + c.message) << c.json;
        }
    }
}

TEST_F(KokoroAneLexiconTest, RefusesUnreadableAndNonJsonFiles) {
    const std::string prefix = "KokoroAne input processing failed: Failed to load lexicon cache ";
    for (const auto& [file, cause] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {temp / "missing.json",
              "Cannot read " + (temp / "missing.json").string() + ": No such file or directory"},
             {write("{\"lower\": ", "cut.json"), "The data is not valid JSON ("},
             {write("{\"lower\": {\"\xFF\": []}}", "bytes.json"), "The data is not valid JSON ("},
         }) {
        try {
            KokoroAneLexicon::load(file);
            ADD_FAILURE() << file;
        } catch (const KokoroAneError& error) {
            EXPECT_TRUE(
                std::string(error.what()).starts_with(prefix + file.filename().string() + ": " + cause))
                << error.what();
        }
    }
}

TEST_F(KokoroAneLexiconTest, ARepeatedWordTakesItsLastEntryAndOtherKeysAreSkipped) {
    const auto lexicon = KokoroAneLexicon::load(write(R"({"skip": {"deep": [[1, {"x": []}], null]},
        "lower": {"a": ["x"], "a": ["y", "z"]}, "more": [1, 2]})"));
    EXPECT_EQ(*lexicon.lower.find("a"), "yz");
}

TEST(KokoroAneLexicon, EmptyHoldsNothing) {
    EXPECT_TRUE(KokoroAneLexicon::empty().lower.empty());
    EXPECT_TRUE(KokoroAneLexicon::empty().caseSensitive.empty());
    EXPECT_TRUE(KokoroAneLexicon::empty().hAspireWords.empty());
}

} // namespace
} // namespace corvenna
