#include "engine/synthesis/frontend/european/french_phonology.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvenna {
namespace {

using FrenchPhonology::Pronunciation;
using FrenchPhonology::Stress;
using FrenchPhonology::Token;

KokoroAneLexicon testLexicon() {
    KokoroAneLexicon lexicon;
    for (const auto& [word, phonemes] : std::vector<std::pair<std::string, std::string>>{
             {"homme", "ɔm"},        {"à", "a"},         {"a", "a"},       {"il", "il"},
             {"moi", "mwa"},         {"dis", "di"},      {"vas", "va"},    {"les", "le"},
             {"amis", "ami"},        {"ami", "ami"},     {"ont", "ɔ̃"},     {"ils", "il"},
             {"neuf", "nœf"},        {"petit", "pəti"},  {"trop", "tʁo"},  {"aimé", "eme"},
             {"de", "də"},           {"avec", "avɛk"},   {"toi", "twa"},   {"bonjour", "bɔ̃ʒuʁ"},
             {"mangent", "mɑ̃ʒ"},     {"mettent", "mɛt"}, {"héros", "eʁo"}, {"aujourd'hui", "oʒuʁdɥi"},
             {"stressé", "stʁˈɛse"}, {"paris", ""},      {"y", "i"},       {"est", "ɛ"},
             {"vingt", "vɛ̃"},        {"pierre", "pjɛʁ"}, {"c'est", "sɛ"},  {"chat", "ʃa"}}) {
        lexicon.lower.insert(word, phonemes);
    }
    lexicon.caseSensitive.insert("Paris", "paʁi");
    lexicon.hAspireWords.insert("héros");
    return lexicon;
}

class FrenchPhonologyTest : public ::testing::Test {
protected:
    KokoroAneLexicon lexicon = testLexicon();
    std::vector<std::string> asked;

    std::string run(std::string_view text) {
        return FrenchPhonology::phonemize(
            text,
            [this](const std::string& word) {
                return lexicon.caseSensitive.contains(word) || lexicon.lower.contains(word);
            },
            [this](const std::string& word) {
                asked.push_back(word);
                return FrenchPhonology::lookup(word, lexicon);
            });
    }
};

TEST(FrenchTokenizer, KeepsWordsWithInnerApostrophesAndHyphens) {
    struct Case {
        std::string text;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {"aujourd'hui", {{"aujourd'hui", true, false}}},
        {"c'est-à-dire", {{"c'est-à-dire", true, false}}},
        {"vingt- deux", {{"vingt", true, false}, {"-", false, false}, {"deux", true, true}}},
        {"A4", {{"A", true, false}}},
        {"a 4 _ b", {{"a", true, false}, {"b", true, true}}},
        {"...", {{".", false, false}, {".", false, false}, {".", false, false}}},
        {"l' homme", {{"l'", true, false}, {"homme", true, true}}},
        {" x !", {{"x", true, true}, {"!", false, true}}},
        {"a''b", {{"a'", true, false}, {"'", false, false}, {"b", true, false}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrenchPhonology::tokenize(c.text), c.tokens) << c.text;
}

TEST_F(FrenchPhonologyTest, TreatsTypographicQuotesLikeAsciiOnes) {
    EXPECT_EQ(run("l\u2019homme"), run("l'homme"));
    EXPECT_EQ(run("l'homme"), "lˈɔm");
    EXPECT_EQ(run("«bonjour»"), "“bɔ̃ʒˈuʁ”");
}

TEST_F(FrenchPhonologyTest, ReadsFixedPhrases) {
    EXPECT_EQ(run("Tout le monde"), "tulmˈɔ̃d");
    EXPECT_EQ(run("TOUT LE MONDE ami"), "tulmˈɔ̃d amˈi");
    EXPECT_EQ(run("est-ce que"), "ɛs kə");
    EXPECT_EQ(run("parce que"), "paʁskˌə");
    EXPECT_EQ(run("c'est-à-dire"), "sɛtadˈiʁ");
    EXPECT_EQ(run("etc."), "ɛtseteʁˈa.");
    asked.clear();
    run("tout le");
    EXPECT_EQ(asked, (std::vector<std::string>{"tout", "le"})) << "without monde, word by word";
}

TEST_F(FrenchPhonologyTest, SpellsAcronyms) {
    struct Case {
        std::string text;
        std::string phonemes;
    };
    const Case cases[] = {
        {"SNCF", "ˌɛsˌɛnsˌeˈɛf"}, {"B", "bˈe"}, {"A", "ˈa"},    {"Y", "ˈi"},
        {"L' homme", "ˈɛl ˈɔm"},  {"ONU", ""},  {"ABCDEF", ""}, {"Sncf", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.text), c.phonemes) << c.text;
}

TEST_F(FrenchPhonologyTest, SplitsElidedArticles) {
    struct Case {
        std::string text;
        std::string phonemes;
    };
    const Case cases[] = {
        {"jusqu'à", "ʒyskˈa"}, {"l'", "l"},           {"puisqu'il", "pyiskˈil"}, {"aujourd'hui", "oʒuʁdɥˈi"},
        {"c'est", "sˈɛ"},      {"qu'il a", "kil ˈa"}, {"d'ami", "damˈi"},        {"l'héros", "leʁˈo"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.text), c.phonemes) << c.text;
}

TEST_F(FrenchPhonologyTest, StressesFunctionWordsOnlyBeforeAPause) {
    EXPECT_EQ(run("de chat"), "də ʃˈa");
    EXPECT_EQ(run("chat de"), "ʃˈa dˈə");
    EXPECT_EQ(run("de, chat"), "dˈə, ʃˈa");
    EXPECT_EQ(run("avec chat"), "avˌɛk ʃˈa");
    EXPECT_EQ(run("avec !"), "avˈɛk !");
}

TEST_F(FrenchPhonologyTest, PronouncesHyphenatedCompounds) {
    EXPECT_EQ(run("a-t-il"), "atil");
    EXPECT_EQ(run("dis-moi"), "dˈimwˌa");
    EXPECT_EQ(run("vas-y"), "vˈazi");
    EXPECT_EQ(run("dis-je"), "dˈiʒ");
}

TEST_F(FrenchPhonologyTest, KeepsOrDropsLexiconStressAsAsked) {
    EXPECT_EQ(FrenchPhonology::wordPhonemes(
                  "stressé", Stress::primary,
                  [&](const std::string& w) { return FrenchPhonology::lookup(w, lexicon); })
                  .phonemes,
              "stʁˈɛse");
    EXPECT_EQ(FrenchPhonology::wordPhonemes(
                  "stressé", Stress::none,
                  [&](const std::string& w) { return FrenchPhonology::lookup(w, lexicon); })
                  .phonemes,
              "stʁɛse");
    EXPECT_EQ(FrenchPhonology::wordPhonemes(
                  "stressé", Stress::secondary,
                  [&](const std::string& w) { return FrenchPhonology::lookup(w, lexicon); })
                  .phonemes,
              "stʁɛsˌe");
}

TEST_F(FrenchPhonologyTest, LooksWordsUpInLowerCase) {
    EXPECT_EQ(run("Paris"), "") << "the case-sensitive entry is never reached, the lower entry is empty";
    EXPECT_EQ(FrenchPhonology::lookup("Paris", lexicon),
              (Pronunciation{Pronunciation::Kind::entry, "paʁi", false}));
    EXPECT_EQ(FrenchPhonology::lookup("est", lexicon), (Pronunciation{Pronunciation::Kind::ipa, "ɛ", false}))
        << "citation forms come first";
    EXPECT_EQ(FrenchPhonology::lookup("HÉROS", lexicon),
              (Pronunciation{Pronunciation::Kind::entry, "eʁo", true}));
    EXPECT_EQ(FrenchPhonology::lookup("inconnu", lexicon), std::nullopt);
}

TEST_F(FrenchPhonologyTest, LinksWordsByLiaison) {
    struct Case {
        std::string text;
        std::string phonemes;
    };
    const Case cases[] = {
        {"les amis", "lez amˈi"},      {"ils ont", "ilz ˈɔ̃"},       {"amis amis", "amˈi amˈi"},
        {"six amis", "sˈiz amˈi"},     {"neuf amis", "nˈœv amˈi"},  {"un ami", "œ̃n amˈi"},
        {"petit ami", "pətˈit amˈi"},  {"trop aimé", "tʁˈop emˈe"}, {"mangent ami", "mˈɑ̃ʒt amˈi"},
        {"mettent ami", "mˈɛtt amˈi"}, {"les héros", "le eʁˈo"},    {"les, amis", "lˈe, amˈi"},
        {"vingt amis", "vˈɛ̃t amˈi"},   {"les pierre", "le pjˈɛʁ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.text), c.phonemes) << c.text;
}

TEST_F(FrenchPhonologyTest, JoinsWithSingleSpaces) {
    EXPECT_EQ(run("bonjour, ami"), "bɔ̃ʒˈuʁ, amˈi");
    EXPECT_EQ(run("bonjour !"), "bɔ̃ʒˈuʁ !");
    EXPECT_EQ(run("bonjour xyz ami"), "bɔ̃ʒˈuʁ amˈi");
    EXPECT_EQ(run("  "), "");
    EXPECT_EQ(run(""), "");
    EXPECT_EQ(run("\xFF chat"), "\xEF\xBF\xBD ʃˈa");
}

TEST(FrenchJoin, SeparatesWordsAndAttachesPunctuation) {
    using J = FrenchPhonology::Joinable;
    EXPECT_EQ(FrenchPhonology::join({J{true, "a", false}, J{true, "b", false}, J{false, ",", false},
                                     J{false, "!", true}, J{true, "", true}, J{false, ".", false}}),
              "a b, ! .");
}

} // namespace
} // namespace corvenna
