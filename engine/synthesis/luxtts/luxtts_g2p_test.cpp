#include "engine/synthesis/luxtts/luxtts_error.h"
#include "engine/synthesis/luxtts/luxtts_g2p.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/resources.h"
#include "testing/luxtts_g2p_files.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvenna {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeLuxTtsG2pFiles;

constexpr std::string_view kAux = R"({
  "phrases": {"of course": {"mid": "ʌv kˈoːɹs", "flags": ["x"]},
              "in order to": {"final": "ɪn ˈɔːɹdɚ tuː", "flags": ["$atend"], "r": 5, "start": "s"}},
  "homographs": {"read": {"verb": "ɹˈiːd", "past": "ɹˈɛd", "other": "x"}},
  "flag_sets": {"verbf": ["to"], "verbsf": ["he"], "nounf": ["the"], "pastf": ["have"], "verbextend": ["not"],
                "pause": ["and"], "brk": ["or"], "allcaps": ["nasa", "us"], "abbrev": ["us"], "unused": []},
  "letters": {"a": "ˈeɪ", "b": "bˈiː"}
})";

LuxTtsG2p load(const TempDir& temp, std::string_view lexicon, std::string_view aux = kAux) {
    const auto [lexiconFile, auxFile] = writeLuxTtsG2pFiles(temp / "g2p", lexicon, aux);
    return LuxTtsG2p(lexiconFile, auxFile);
}

std::string failureOf(const TempDir& temp, std::string_view lexicon, std::string_view aux) {
    try {
        load(temp, lexicon, aux);
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::tokenizerFailed);
        return error.what();
    }
    return "no error";
}

TEST(LuxTtsG2pData, LexiconLinesOfEveryShape) {
    TempDir temp;
    const auto g2p = load(temp, "solo\t\n"
                                "four\tm\t\tu\n"
                                "full\t1\t2\t3\t4\t5\t6\t7\t8\t9\n"
                                "\n"
                                "lonely\n"
                                "twice\tfirst\n"
                                "twice\tsecond\n"
                                "crlf\tm\r\n"
                                "Case\tupper");
    using Row = LuxTtsG2p::Row;
    EXPECT_EQ(g2p.entries().size(), 6u);
    EXPECT_EQ(g2p.entries().at("solo"), (Row{"", {}, {}, {}, {}, {}, {}}));
    EXPECT_EQ(g2p.entries().at("four"), (Row{"m", {}, "u", {}, {}, {}, {}}));
    EXPECT_EQ(g2p.entries().at("full"), (Row{"1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(g2p.entries().at("twice").mid, "second");
    EXPECT_EQ(g2p.entries().at("crlf").mid, "m\r");
    EXPECT_EQ(g2p.entries().at("Case").mid, "upper");
    EXPECT_FALSE(g2p.entries().contains("lonely"));
}

TEST(LuxTtsG2pData, AuxiliaryTablesAndSets) {
    TempDir temp;
    const auto g2p = load(temp, "a\tb\n");
    ASSERT_EQ(g2p.phrases().size(), 2u);
    const auto& atEnd = g2p.phrases().at("in order to");
    EXPECT_TRUE(atEnd.atEndOnly);
    EXPECT_EQ(atEnd.final, "ɪn ˈɔːɹdɚ tuː");
    EXPECT_EQ(atEnd.start, "s");
    EXPECT_EQ(atEnd.rvar, std::nullopt); // not a string
    EXPECT_EQ(atEnd.mid, std::nullopt);
    EXPECT_EQ(atEnd.flagWords, (std::vector<std::string>{"in", "order", "to"}));
    EXPECT_FALSE(g2p.phrases().at("of course").atEndOnly);
    EXPECT_EQ(g2p.maxPhraseLength(), 3);
    EXPECT_EQ(g2p.homographs().at("read").at("past"), "ɹˈɛd");
    EXPECT_EQ(g2p.homographs().at("read").size(), 3u);
    EXPECT_TRUE(g2p.verbf().contains("to"));
    EXPECT_TRUE(g2p.verbsf().contains("he"));
    EXPECT_TRUE(g2p.nounf().contains("the"));
    EXPECT_TRUE(g2p.pastf().contains("have"));
    EXPECT_TRUE(g2p.verbextend().contains("not"));
    EXPECT_EQ(g2p.pauseWords(), (std::unordered_set<std::string>{"and", "or"}));
    EXPECT_EQ(g2p.allcapsWords(), (std::unordered_set<std::string>{"nasa"})); // "us" is an abbreviation
    EXPECT_EQ(g2p.letters().at("b"), "bˈiː");
}

TEST(LuxTtsG2pData, MissingSetsAreEmptyAndNoPhrasesMeanLengthOne) {
    TempDir temp;
    const auto g2p = load(temp, "", R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})");
    EXPECT_TRUE(g2p.entries().empty());
    EXPECT_TRUE(g2p.phrases().empty());
    EXPECT_EQ(g2p.maxPhraseLength(), 1);
    EXPECT_TRUE(g2p.pastf().empty());
}

TEST(LuxTtsG2pData, MalformedAuxiliaryFilesAreRefusedWhole) {
    TempDir temp;
    const std::vector<std::string> malformed = {
        R"([])",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {}})",
        R"({"phrases": [], "homographs": {}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {"a b": "x"}, "homographs": {}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {"read": "x"}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {"read": {"verb": 1}}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {"never_read": "x"}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": ["to", 2]}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": null}})",
    };
    for (const auto& aux : malformed)
        EXPECT_EQ(failureOf(temp, "a\tb\n", aux), "LuxTTS tokenizer failure: malformed G2P aux JSON") << aux;
    EXPECT_THROW(load(temp, "a\tb\n", "{not json"), platform::JsonDecodeError);
}

TEST(LuxTtsG2pData, BrokenLexiconsAreRefused) {
    TempDir temp;
    const auto [lexicon, aux] = writeLuxTtsG2pFiles(temp / "g2p", "a\tb\n", kAux);
    const auto failure = [&](const std::string& bytes) {
        testing_support::writeFile(lexicon, bytes);
        try {
            LuxTtsG2p g2p(lexicon, aux);
        } catch (const LuxTtsError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(
        failure("plain text, not deflated").rfind("LuxTTS tokenizer failure: cannot decompress lexicon: ", 0),
        0u);
    const auto whole = testing_support::rawDeflateStored("a\tb\n");
    EXPECT_EQ(failure(whole.substr(0, whole.size() - 2))
                  .rfind("LuxTTS tokenizer failure: cannot decompress lexicon: ", 0),
              0u);
    EXPECT_EQ(failure(""), failure(std::string())); // an empty file is no stream either
    EXPECT_NE(failure("").find("cannot decompress lexicon: "), std::string::npos);
    EXPECT_EQ(failure(testing_support::rawDeflateStored("a\t\xff\n")),
              "LuxTTS tokenizer failure: lexicon is not UTF-8");
    testing_support::writeFile(lexicon, testing_support::rawDeflateStored("a\tb\n"));
    EXPECT_EQ(failure(testing_support::rawDeflateStored("a\tb\n")), "no error");
    EXPECT_THROW(LuxTtsG2p(temp / "absent.zz", aux), platform::SystemError);
    EXPECT_THROW(LuxTtsG2p(lexicon, temp / "absent.json"), platform::SystemError);
}

TEST(LuxTtsG2pData, BundledResourcesMissing) {
    TempDir temp;
    std::filesystem::create_directories(temp / "corvenna");
    testing_support::writeFile(temp / "corvenna" / "luxtts_en_us_g2p_aux.json", std::string(kAux));
    ScopedEnv resources(std::string(platform::Resources::kOverrideVariable), temp.path().c_str());
    try {
        LuxTtsG2p g2p;
        FAIL() << "loaded without a lexicon";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(std::string(error.what()), "LuxTTS tokenizer failure: bundled G2P resources missing");
    }
}

TEST(LuxTtsG2pData, TheBuiltLexiconSpeaksEnglish) {
    ScopedEnv resources(std::string(platform::Resources::kOverrideVariable), nullptr);
    const LuxTtsG2p g2p;
    EXPECT_GT(g2p.entries().size(), 120000u);
    EXPECT_EQ(g2p.phonemize("Hello, world."), "həlˈoʊ, wˈɜːld.");
    EXPECT_EQ(g2p.letters().size(), 26u);
    EXPECT_EQ(g2p.phonemize("I read 2 books."), g2p.phonemize("I read two books."));
}

} // namespace
} // namespace corvenna
