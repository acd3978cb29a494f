#include "engine/synthesis/frontend/european/spanish_g2p.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

struct Case {
    std::string text;
    std::string phonemes;
};

TEST(SpanishG2P, PhonemizesTextsWithAnEmptyLexicon) {
    const Case cases[] = {
        {"Hola, ¿qué tal?", "ˈola, ¿kˈe tˈal?"},
        {"un beso", "ˈum bˈeso"},
        {"un gato", "ˈuŋ ɡˈato"},
        {"El tren de Madrid.", "el tɾˈen de maðɾˈid."},
        {"El museo del Prado", "el musˈeo ðel pɾˈaðo"},
        {"ciudad antigua", "θjuðˈað antˈiɣwa"},
        {"BBC", "bˌeβˌeθˈe"},
        {"R2D2", "ˈeɾe ðˈe"},
        {"A", "ˈa"},
        {"para ellos.", "pˌaɾa ˈeʎos."},
        {"España y Francia", "espˈaɲa i fɾˈanθja"},
        {"«Hola»", "“ˈola”"},
        {"l'amor", "l amˈoɾ"},
        {"", ""},
        {"  123 _ ", ""},
        {"apto", "ˈapːto"},
        {"¡Hola! (sí)", "¡ˈola! (sˈi)"},
        {"\xFF hola", "\xEF\xBF\xBD ˈola"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpanishG2P::phonemize(c.text, KokoroAneLexicon::empty()), c.phonemes) << c.text;
}

TEST(SpanishG2P, TakesLexiconEntriesAndAdaptsOnlyTheirFirstPhone) {
    KokoroAneLexicon lexicon;
    lexicon.lower.insert("casa", "kˈasa");
    lexicon.lower.insert("dedo", "dˈedo");
    lexicon.caseSensitive.insert("para", "pˈaɾa");
    EXPECT_EQ(SpanishG2P::phonemize("casa grande", lexicon), "kˈasa ɣɾˈande");
    EXPECT_EQ(SpanishG2P::phonemize("la dedo", lexicon), "la ðˈedo");
    EXPECT_EQ(SpanishG2P::phonemize("para ti", lexicon), "pˌaɾa tˈi")
        << "only primary-stress words use the lexicon";
}

TEST(SpanishG2P, SpellsAcronyms) {
    EXPECT_TRUE(SpanishG2P::isAcronym("BBC"));
    EXPECT_TRUE(SpanishG2P::isAcronym("R"));
    EXPECT_FALSE(SpanishG2P::isAcronym("A"));
    EXPECT_FALSE(SpanishG2P::isAcronym("ONU"));
    EXPECT_FALSE(SpanishG2P::isAcronym("BCDFGH"));
    EXPECT_FALSE(SpanishG2P::isAcronym("Bbc"));
    EXPECT_FALSE(SpanishG2P::isAcronym("ÇC"));
    EXPECT_EQ(SpanishG2P::spell("BBC"), "bˌebˌeθˈe");
}

TEST(SpanishG2P, AppliesAllophones) {
    EXPECT_EQ(SpanishG2P::applyAllophones("ˈabdo", std::nullopt, false), "ˈaβðo");
    EXPECT_EQ(SpanishG2P::applyAllophones("bˈote", std::nullopt, false), "bˈote");
    EXPECT_EQ(SpanishG2P::applyAllophones("bˈote", U'a', false), "βˈote");
    EXPECT_EQ(SpanishG2P::applyAllophones("bˈote", U'n', false), "bˈote");
    EXPECT_EQ(SpanishG2P::applyAllophones("dˈada", U'a', true), "ðˈada");
    EXPECT_EQ(SpanishG2P::applyAllophones("inbˈa", std::nullopt, false), "imbˈa");
    EXPECT_EQ(SpanishG2P::applyAllophones("", std::nullopt, false), "");
}

TEST(SpanishG2P, SeededRandomTextsAndThreads) {
    const std::vector<std::string> pieces{"hola",     "¿",  "?",    " ",      "BBC",
                                          "y",        "un", "beso", "ciudad", "'",
                                          "«",        "»",  "9",    "ñ",      "\xF0\x9F\x98\x80",
                                          "\xCC\x81", "Ç",  ",",    "\n",     "guerra"};
    std::mt19937 random(132);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (int j = 0; j < 20; ++j)
            text += pieces[pick(random)];
        texts.push_back(text);
    }
    std::vector<std::string> serial;
    for (const auto& text : texts)
        serial.push_back(SpanishG2P::phonemize(text, KokoroAneLexicon::empty()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i = 0; i < texts.size(); ++i)
                EXPECT_EQ(SpanishG2P::phonemize(texts[i], KokoroAneLexicon::empty()), serial[i]);
        });
    }
    for (auto& thread : threads)
        thread.join();
}

} // namespace
} // namespace corvenna
