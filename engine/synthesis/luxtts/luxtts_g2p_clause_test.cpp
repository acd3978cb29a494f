#include "engine/synthesis/luxtts/luxtts_g2p.h"
#include "testing/luxtts_g2p_files.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvenna {
namespace {

using Item = LuxTtsG2p::Item;
using Strings = std::vector<std::string>;

// Fields: key, mid, final, unstr, vowel, pause, start, rvar. Variants are spelled so that a test sees which
// one was taken.
constexpr std::string_view kLexicon = "good\tɡˈʊd\n"
                                      "night\tnˈaɪt\tnˈaɪtF\n"
                                      "sir\tsˈɜː\n"
                                      "so\tsˈoʊ\n"
                                      "long\tlˈɔŋ\n"
                                      "see\tsˈiː\n"
                                      "you\tjˈuː\n"
                                      "to\ttˈuː\n"
                                      "go\tɡˈoʊ\n"
                                      "not\tnˈɑːt\n"
                                      "read\tɹˈiːdM\n"
                                      "reads\tɹˈiːdzM\n"
                                      "have\thˈæv\n"
                                      "he\thˈiː\n"
                                      "the\tðə\t\t\tði\n"
                                      "record\tɹˈɛkɚdM\n"
                                      "we\twˈiː\n"
                                      "agree\tɐɡɹˈiː\t\t\t\tɐɡɹˈiːP\n"
                                      "and\tˈænd\n"
                                      "leave\tlˈiːv\n"
                                      "of\tˈʌv\t\tʌv\n"
                                      "it\tɪt\n"
                                      "all\tɔːl\n"
                                      "up\tˈʌp\t\tʌˈp\n"
                                      "apple\tˈæpəl\n"
                                      "nasa\tnˈæsə\n"
                                      "a\tɐ\n"
                                      "cat\tkˈæt\n"
                                      "dog\tdˈɔɡ\n"
                                      "bush\tbˈʊʃ\n"
                                      "phone\tfˈoʊn\n"
                                      "for\tfˈɔː\t\tfəː\tfˈɔːɹ\n"
                                      "got\tɡˈɑt\t\tɡət\tɡˈɑɾ\n"
                                      "red\tɹˈɛd\n"
                                      "car\tkˈɑː\t\t\t\t\t\tkˈɑːR\n"
                                      "start\tstˈɑːɹt\t\t\t\t\tSTART\n"
                                      "ice-cream\tˈaɪs kɹˈiːm\n"
                                      "well\twˈɛl\t\t\t\twˈɛlP\n";

constexpr std::string_view kAux = R"({
  "phrases": {
    "good night": {"final": "GOODNIGHT"},
    "so long": {"start": "SOLONG"},
    "see you": {"start": "SEEYOU", "flags": ["$atend"]},
    "of course": {"mid": "MID", "midcap": "MIDCAP", "vowel": "VOWEL", "final": "FINAL", "start": "START",
                  "startcap": "STARTCAP", "r": "R"}
  },
  "homographs": {"read": {"verb": "RV", "noun": "RN", "past": "RP"}, "reads": {"verb": "RSV", "noun": "RSN"},
                 "record": {"verb": "RECV", "noun": "RECN"}},
  "flag_sets": {"verbf": ["to"], "verbsf": ["he"], "nounf": ["the"], "pastf": ["have"],
                "verbextend": ["not"], "pause": ["and"], "brk": [], "allcaps": ["nasa"], "abbrev": []},
  "letters": {"a": "ˈeɪ", "b": "bˈiː", "c": "sˈiː", "i": "ˈaɪ"}
})";

class LuxTtsG2pClause : public testing::Test {
protected:
    void SetUp() override {
        const auto [lexicon, aux] = testing_support::writeLuxTtsG2pFiles(temp_ / "g2p", kLexicon, kAux);
        g2p_.emplace(lexicon, aux);
    }

    // The units of a clause of words, without breaks.
    Strings clause(const Strings& words) const {
        std::vector<Item> items;
        for (const auto& word : words)
            items.push_back(Item::word(word));
        return g2p_->phonemizeClause(items, true, std::vector<bool>(items.size(), false));
    }

    testing_support::TempDir temp_;
    std::optional<LuxTtsG2p> g2p_;
};

TEST_F(LuxTtsG2pClause, PhrasesWithOnlyFinalOrStartVariants) {
    EXPECT_EQ(clause({"good", "night"}), Strings{"GOODNIGHT"});
    EXPECT_EQ(clause({"good", "night", "sir"}), (Strings{"ɡˈʊd", "nˈaɪt", "sˈɜː"}));
    EXPECT_EQ(clause({"so", "long", "sir"}), (Strings{"SOLONG", "sˈɜː"}));
    EXPECT_EQ(clause({"sir", "so", "long"}), (Strings{"sˈɜː", "sˈoʊ", "lˈɔŋ"}));
    EXPECT_EQ(clause({"see", "you"}), Strings{"SEEYOU"}); // at the start and at the end
    EXPECT_EQ(clause({"see", "you", "sir"}), (Strings{"sˈiː", "jˈuː", "sˈɜː"})); // "$atend": only at the end
}

TEST_F(LuxTtsG2pClause, PhraseVariantsByPosition) {
    EXPECT_EQ(clause({"of", "course"}), Strings{"START"});
    EXPECT_EQ(clause({"Of", "course"}), Strings{"STARTCAP"});
    EXPECT_EQ(clause({"sir", "of", "course"}), (Strings{"sˈɜː", "FINAL"}));
    EXPECT_EQ(clause({"sir", "of", "course", "apple"}), (Strings{"sˈɜː", "VOWEL", "ˈæpəl"}));
    EXPECT_EQ(clause({"sir", "of", "course", "red"}), (Strings{"sˈɜː", "R", "ɹˈɛd"}));
    EXPECT_EQ(clause({"sir", "Of", "course", "sir"}), (Strings{"sˈɜː", "MIDCAP", "sˈɜː"}));
    EXPECT_EQ(clause({"sir", "of", "course", "sir"}), (Strings{"sˈɜː", "MID", "sˈɜː"}));
}

TEST_F(LuxTtsG2pClause, PhrasesNeverSpanBreaksCompoundsOrLiterals) {
    const std::vector<Item> broken{Item::word("good"), Item::word("night")};
    EXPECT_EQ(g2p_->phonemizeClause(broken, true, {false, true}), (Strings{"ɡˈʊd", "nˈaɪtF"}));
    const std::vector<Item> compound{Item::word("good"), Item::hyph({"ice", "cream"}), Item::word("night")};
    EXPECT_EQ(g2p_->phonemizeClause(compound, true, {false, false, false}),
              (Strings{"ɡˈʊd", "ˈaɪs kɹˈiːm", "nˈaɪtF"}));
    const std::vector<Item> literal{Item::word("good"), Item::literal("dˈɑːt"), Item::word("night")};
    EXPECT_EQ(g2p_->phonemizeClause(literal, true, {false, false, false}),
              (Strings{"ɡˈʊd", "dˈɑːt", "nˈaɪtF"}));
}

TEST_F(LuxTtsG2pClause, HomographsFollowTheWordsBefore) {
    EXPECT_EQ(clause({"to", "read", "it"})[1], "RV");
    EXPECT_EQ(clause({"to", "go", "read", "it"})[2], "ɹˈiːdM"); // the verb expectation ran out
    EXPECT_EQ(clause({"to", "not", "read", "it"})[2], "RV");    // "not" keeps it running
    EXPECT_EQ(clause({"have", "read", "it"})[1], "RP");
    EXPECT_EQ(clause({"have", "it", "read", "it"})[2], "RP");            // the past lasts two words
    EXPECT_EQ(clause({"have", "it", "all", "read", "it"})[3], "ɹˈiːdM"); // not three
    EXPECT_EQ(clause({"he", "reads", "it"})[1], "RSV");
    EXPECT_EQ(clause({"he", "read", "it"})[1], "ɹˈiːdM"); // a verb in its -s form only
    EXPECT_EQ(clause({"the", "record", "it"})[1], "RECN");
    EXPECT_EQ(clause({"to", "record", "it"})[1], "RECV");
    EXPECT_EQ(clause({"read", "it"})[0], "ɹˈiːdM");
}

TEST_F(LuxTtsG2pClause, LowerCaseIAndContractionsInTheContext) {
    // "i" written in lower case is no pronoun and sets no expectation; "won't" reads as "will".
    EXPECT_EQ(clause({"to", "i", "read", "it"})[2], "ɹˈiːdM");
}

TEST_F(LuxTtsG2pClause, PauseWordsPlaceABreakAfterTwoWords) {
    EXPECT_EQ(clause({"we", "agree", "and", "leave"}), (Strings{"wˈiː", "ɐɡɹˈiːP", "ˈænd", "lˈiːv"}));
    EXPECT_EQ(clause({"agree", "and", "leave"}), (Strings{"ɐɡɹˈiː", "ˈænd", "lˈiːv"})); // one word before
    EXPECT_EQ(clause({"we", "agree", "and"}), (Strings{"wˈiː", "ɐɡɹˈiː", "ˈænd"}));     // last item
    const std::vector<Item> restarted{Item::word("we"), Item::word("we"), Item::word("agree"),
                                      Item::word("and"), Item::word("leave")};
    EXPECT_EQ(g2p_->phonemizeClause(restarted, true, {false, false, true, false, false})[2], "ɐɡɹˈiː");
}

TEST_F(LuxTtsG2pClause, TheStressRuleChoosesUnstressedForms) {
    EXPECT_EQ(clause({"of", "it"}), (Strings{"ʌv", "ɪt"}));
    EXPECT_EQ(clause({"of", "go"}), (Strings{"ˈʌv", "ɡˈoʊ"}));
    EXPECT_EQ(clause({"of", "up", "it"}), (Strings{"ˈʌv", "ʌˈp", "ɪt"})); // the unstressed "up" is stressed
    EXPECT_EQ(clause({"of"}), Strings{"ˈʌv"});                            // the end of the clause
    const std::vector<Item> breakAfter{Item::word("of"), Item::word("it")};
    EXPECT_EQ(g2p_->phonemizeClause(breakAfter, true, {false, true})[0], "ˈʌv");
    EXPECT_EQ(clause({"for", "it"}), (Strings{"fəːɹ", "ɪt"})); // the linking r is kept
    EXPECT_EQ(clause({"got", "it"}), (Strings{"ɡəɾ", "ɪt"}));  // and the flap
    EXPECT_EQ(clause({"for", "the"}), (Strings{"fəː", "ðə"})); // no vowel next: plain
}

TEST_F(LuxTtsG2pClause, VariantsByWhatFollows) {
    EXPECT_EQ(clause({"the", "apple"})[0], "ði"); // the stress mark before the vowel is skipped
    EXPECT_EQ(clause({"the", "go"})[0], "ðə");
    EXPECT_EQ(clause({"car", "red"})[0], "kˈɑːR");
    EXPECT_EQ(clause({"start", "it"})[0], "START");
    EXPECT_EQ(clause({"it", "start", "it"})[1], "stˈɑːɹt");
    const std::vector<Item> breakAfter{Item::word("well"), Item::word("it")};
    EXPECT_EQ(g2p_->phonemizeClause(breakAfter, true, {false, true})[0], "wˈɛlP");
    EXPECT_EQ(clause({"good", "night"}), Strings{"GOODNIGHT"});
    EXPECT_EQ(clause({"night"}), Strings{"nˈaɪtF"});
}

TEST_F(LuxTtsG2pClause, CapitalsAreSpelledUnlessReadAsWords) {
    EXPECT_EQ(clause({"ABC"}), Strings{"ˌeɪbˌiːsˈiː"});
    EXPECT_EQ(clause({"NASA"}), Strings{"nˈæsə"});
    EXPECT_EQ(clause({"A"}), Strings{"ɐ"}); // one capital letter is looked up
    EXPECT_EQ(g2p_->spellLetters("a1b"), "ˌeɪbˈiː");
    EXPECT_EQ(g2p_->spellLetters("xy"), "ˌˈ"); // no letter names: only the marks
    EXPECT_EQ(g2p_->spellLetters("42"), "");
}

TEST_F(LuxTtsG2pClause, CompoundsJoinedOrPartByPart) {
    EXPECT_EQ(g2p_->selectHyph({"ice", "cream"}, {}), "ˈaɪs kɹˈiːm");
    EXPECT_EQ(g2p_->selectHyph({"good", "night"}, {.atEnd = true}), "ɡˈʊdnˈaɪtF");
    EXPECT_EQ(g2p_->selectHyph({"of", "of"}, {}), "ˈʌvʌv");
    EXPECT_EQ(g2p_->selectHyph({"good", "ABC"}, {}), "ɡˈʊdˌeɪbˌiːsˈiː");
    EXPECT_EQ(g2p_->selectHyph({"go", "start"}, {.atStart = true}), "ɡˈoʊstˈɑːɹt"); // no start variant
}

TEST_F(LuxTtsG2pClause, WordsOutsideTheLexicon) {
    EXPECT_EQ(g2p_->oovPron("cats"), "kˈæts");
    EXPECT_EQ(g2p_->oovPron("cat's"), "kˈæts");
    EXPECT_EQ(g2p_->oovPron("cat\u2019s"), "kˈæts");
    EXPECT_EQ(g2p_->oovPron("dogs'"), "dˈɔɡz");
    EXPECT_EQ(g2p_->oovPron("bushs"), "bˈʊʃɪz");
    EXPECT_EQ(g2p_->oovPron("iPhone"), "ˈaɪ fˈoʊn");
    EXPECT_EQ(g2p_->oovPron("CAB"), "sˌiːˌeɪbˈiː");
    EXPECT_EQ(g2p_->oovPron("zzz"), "ˌˌˈ"); // letters without names leave their marks
    EXPECT_EQ(g2p_->oovPron("x86"), "ˈ  ");
    EXPECT_EQ(g2p_->lookup("Cat")->mid, "kˈæt");
    EXPECT_EQ(g2p_->lookup("kitten"), nullptr);
}

TEST(LuxTtsG2pHelpers, SuffixS) {
    EXPECT_EQ(LuxTtsG2p::suffixS("kˈæt"), "kˈæts");
    EXPECT_EQ(LuxTtsG2p::suffixS("ɡəɹˈɑːʒ"), "ɡəɹˈɑːʒɪz");
    EXPECT_EQ(LuxTtsG2p::suffixS("ðˈeɪ"), "ðˈeɪz");
    EXPECT_EQ(LuxTtsG2p::suffixS(""), "");
}

TEST(LuxTtsG2pHelpers, CamelParts) {
    EXPECT_EQ(LuxTtsG2p::camelParts("iPhone"), (Strings{"i", "Phone"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("HTMLParser"), (Strings{"HTML", "Parser"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("McDonald's"), (Strings{"Mc", "Donald's"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("ABC"), (Strings{"ABC"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("x86"), (Strings{"x", "8", "6"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("ABc"), (Strings{"A", "Bc"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("AB-C"), (Strings{"AB", "-", "C"}));
    EXPECT_EQ(LuxTtsG2p::camelParts(""), Strings{});
}

TEST(LuxTtsG2pHelpers, StressMarksAndFirstPhones) {
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("bˈiː", "ˌ"), "bˌiː");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("ˈeɪ", "ˈ"), "ˈeɪ");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("ʃ", "ˈ"), "ˈʃ");
    EXPECT_EQ(LuxTtsG2p::firstPhone("ˈˌæp"), "æ");
    EXPECT_EQ(LuxTtsG2p::firstPhone("ˈ"), std::nullopt);
    EXPECT_EQ(LuxTtsG2p::firstPhone(""), std::nullopt);
}

} // namespace
} // namespace corvenna
