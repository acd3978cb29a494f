#include "platform/apertium_translation.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace platform {
namespace {

TEST(ApertiumTranslation, MapsItsCodesToLanguageIdentifiers) {
    EXPECT_EQ(ApertiumTranslation::languageID("eng"), "en");
    EXPECT_EQ(ApertiumTranslation::languageID("spa"), "es");
    EXPECT_EQ(ApertiumTranslation::escape(std::string("a[b]\\c^$@/<>{}d\0e", 17)),
              "a\\[b\\]\\\\c\\^\\$\\@\\/\\<\\>\\{\\}de");
    EXPECT_EQ(ApertiumTranslation::unescape("a\\[b\\]\\\\c"), "a[b]\\c");
}

TEST(ApertiumTranslation, ListsTheInstalledPairsLanguages) {
    testing_support::ScopedEnv language("LANG", "en_US.UTF-8");
    testing_support::ScopedEnv all("LC_ALL", nullptr);
    testing_support::ScopedEnv messages("LC_MESSAGES", nullptr);
    ApertiumTranslation translation;
    const std::vector<TranslationLanguage> languages = translation.languages();
    EXPECT_NE(std::find(languages.begin(), languages.end(), TranslationLanguage{"en", "English"}),
              languages.end());
    EXPECT_NE(std::find(languages.begin(), languages.end(), TranslationLanguage{"es", "Spanish"}),
              languages.end());
}

TEST(ApertiumTranslation, TranslatesEnglishToSpanishThroughOneSession) {
    ApertiumTranslation translation;
    const auto session = translation.open("en", "es");
    EXPECT_EQ(session->translate("Good morning, my friends."), "Buenos días, mis amigos.");
    EXPECT_EQ(session->translate("The cat"), "El gato");
    // Stream characters and NUL come back as text, not as Apertium's markup.
    const std::string marked = session->translate(std::string("a [b] \\ ^ $ @ / < > { } c\0", 26));
    for (const char* kept : {"[", "]", "\\", "^", "$", "@", "/", "<", ">", "{", "}"})
        EXPECT_NE(marked.find(kept), std::string::npos) << kept << " in " << marked;
}

TEST(ApertiumTranslation, APairThatIsNotInstalledSaysSo) {
    testing_support::ScopedEnv language("LANG", "en_US.UTF-8");
    testing_support::ScopedEnv all("LC_ALL", nullptr);
    testing_support::ScopedEnv messages("LC_MESSAGES", nullptr);
    ApertiumTranslation translation;
    try {
        translation.open("en", "de");
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "On-device translation from English to German is not installed.");
    }
    ApertiumTranslation::Options none;
    testing_support::TempDir empty;
    none.modesDirectory = empty.path();
    try {
        ApertiumTranslation(none).open("en", "es");
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(),
                     "On-device translation from English to Spanish is not installed. Install the package "
                     "apertium-eng-spa.");
    }
}

TEST(ApertiumTranslation, APipelineThatStopsFailsTheSession) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "eng-spa.mode", "unused");
    // A mode tool whose pipeline reads one text and ends.
    testing_support::writeFile(dir / "mode-tool", "#!/bin/sh\necho 'head -c 4 >/dev/null'\n");
    ::chmod((dir / "mode-tool").c_str(), 0700);
    ApertiumTranslation::Options options;
    options.modesDirectory = dir.path();
    options.modeTool = dir / "mode-tool";
    const auto session = ApertiumTranslation(options).open("en", "es");
    EXPECT_THROW(session->translate("Good morning"), Error);
    EXPECT_THROW(session->translate("again"), Error);
}

} // namespace
} // namespace platform
