#include "engine/synthesis/frontend/european/g2p_model.h"
#include "engine/synthesis/styletts2/styletts2_error.h"
#include "engine/synthesis/styletts2/styletts2_phonemizer.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_g2p_models.h"

#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvenna {
namespace {

using Tokens = std::vector<std::string>;

PhonemeTokenTable table(std::initializer_list<std::pair<std::string, Tokens>> entries) {
    PhonemeTokenTable out;
    for (const auto& [word, tokens] : entries)
        out.insert(word, tokens);
    return out;
}

// A neural model stand-in that answers from a fixed list and records the words it was asked.
struct ListedG2P {
    std::map<std::string, Tokens> answers;
    std::vector<std::string>* asked;
    std::optional<Tokens> operator()(std::string_view word) const {
        asked->emplace_back(word);
        if (word == "boom")
            throw std::runtime_error("model exploded");
        const auto found = answers.find(std::string(word));
        if (found == answers.end())
            return std::nullopt;
        return found->second;
    }
};

PhonemeTokenTable letters() {
    return table({{"T", {"t", "ˈ", "i"}},
                  {"V", {"v", "ˈ", "i"}},
                  {"A", {"ˈ", "A"}},
                  {"I", {"ˈ", "I"}},
                  {"U", {"j", "ˈ", "u"}},
                  {"S", {"ˈ", "ɛ", "s"}},
                  {"N", {"ˈ", "ɛ", "n"}},
                  {"O", {"ˈ", "O"}}});
}

TEST(StyleTTS2Phonemizer, ExpandsTheDiphthongCapitalsOnly) {
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("hˈAlO"), "hˈeɪloʊ");
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("IYW"), "aɪɔɪaʊ");
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("a ɪ E"), "a ɪ E");
}

TEST(StyleTTS2Phonemizer, ResolvesWordsThroughLettersLexiconAndModel) {
    std::vector<std::string> asked;
    PhonemeTokenTable caseSensitive = letters();
    caseSensitive.insert("Paris", {"p", "ˈ", "æ", "ɹ", "ɪ", "s"});
    const PhonemeTokenTable lower = table({{"hi", {"h", "ˈ", "I"}},
                                           {"don't", {"d", "ˈ", "O", "n", "t"}},
                                           {"rocknroll", {"ɹ", "ɑ", "k"}},
                                           {"ai", {"x"}},
                                           {"us", {"ʌ", "s"}},
                                           {"empty", {}}});
    const StyleTTS2Phonemizer phonemizer(lower, caseSensitive,
                                         ListedG2P{{{"UNESCO", {"j", "u"}}, {"empty", {"ɛ", "m"}}}, &asked});
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"Hi, TV!", "hˈaɪ , tˈi vˈi !"},
        {"Don't", "dˈoʊnt"},
        {"Rock-n-roll", "ɹɑk"},
        {"AI and US", "ˈeɪ ˈaɪ and jˈu ˈɛs"}, // "and" falls back to its letters
        {"Ai", "x"},
        {"NASA", "ˈɛn ˈeɪ ˈɛs ˈeɪ"},
        {"NATOS", "ˈɛn ˈeɪ tˈi ˈoʊ ˈɛs"},
        {"UNESCO", "ju"},
        {"Paris", "pˈæɹɪs"},
        {"empty", "ɛm"}, // an empty lexicon entry moves on to the model
        {"xyzzy .", "xyzzy ."},
        {"one — two", "one — two"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(phonemizer.phonemize(c.text), c.expected) << c.text;
}

TEST(StyleTTS2Phonemizer, SplitsWordsAtOtherCharactersAndKeepsApostrophesAndHyphens) {
    std::vector<std::string> asked;
    const StyleTTS2Phonemizer phonemizer({}, {}, ListedG2P{{{"Hello", {"h"}}, {"world", {"w"}}}, &asked});
    EXPECT_EQ(phonemizer.phonemize("Hello, world!"), "h , w !");
    asked.clear();
    EXPECT_EQ(phonemizer.phonemize("rock-'n'-roll (x)."), "rock-'n'-roll ( x ) .");
    EXPECT_EQ(asked, (std::vector<std::string>{"rock-'n'-roll", "(", "x", ")"}));
}

TEST(StyleTTS2Phonemizer, NormalisesNumbersBeforeLookingWordsUp) {
    std::vector<std::string> asked;
    const StyleTTS2Phonemizer phonemizer(table({{"forty", {"f"}}, {"two", {"t"}}}), {},
                                         ListedG2P{{}, &asked});
    EXPECT_EQ(phonemizer.phonemize("42"), "f t");
}

TEST(StyleTTS2Phonemizer, WhiteSpaceOnlyGivesNothingWithoutAskingAnything) {
    std::vector<std::string> asked;
    const StyleTTS2Phonemizer phonemizer({}, {}, ListedG2P{{}, &asked});
    EXPECT_EQ(phonemizer.phonemize(" \n\t "), "");
    EXPECT_EQ(phonemizer.phonemize(""), "");
    EXPECT_TRUE(asked.empty());
}

TEST(StyleTTS2Phonemizer, FailsWhenNoWordResolves) {
    std::vector<std::string> asked;
    const StyleTTS2Phonemizer phonemizer({}, {}, ListedG2P{{}, &asked});
    const std::string text = "qqqqq wwwww eeeee rrrrr ttttt yyyyy uuuuu iiiii";
    try {
        phonemizer.phonemize(text);
        FAIL() << "no error";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::phonemizationFailed);
        EXPECT_EQ(std::string(error.what()),
                  "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P "
                  "(input='qqqqq wwwww eeeee rrrrr ttttt yyyyy uuuu')");
    }
}

TEST(StyleTTS2Phonemizer, LogsModelFailuresAndPassesTheLetters) {
    testing_support::LogRecorder log;
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    std::vector<std::string> asked;
    const StyleTTS2Phonemizer phonemizer(table({{"ok", {"O", "k"}}}), {}, ListedG2P{{}, &asked});
    EXPECT_EQ(phonemizer.phonemize("ok boom zork"), "oʊk boom zork");
    EXPECT_TRUE(
        log.contains("StyleTTS2Phonemizer", "G2P failed for 'boom': model exploded; passing graphemes"));
    EXPECT_TRUE(log.contains("StyleTTS2Phonemizer", "G2P returned nil for 'zork'; passing graphemes"));
    EXPECT_TRUE(
        log.contains("StyleTTS2Phonemizer", "Phonemized 3 tokens — lexicon hits: 1, G2P fallback: 0"));
}

TEST(StyleTTS2Phonemizer, AnUnspellableOverrideIsLoggedAndResolvedLikeAnyWord) {
    testing_support::LogRecorder log;
    std::vector<std::string> asked;
    const StyleTTS2Phonemizer phonemizer({}, {}, ListedG2P{{{"AI", {"A"}}, {"US", {"ʌ", "s"}}}, &asked});
    EXPECT_EQ(phonemizer.phonemize("AI US"), "eɪ ʌs");
    EXPECT_TRUE(log.contains("StyleTTS2Phonemizer",
                             "Letter-name override 'AI' unspellable (missing per-letter "
                             "lexicon entries); falling back to the bundled pronunciation"));
    EXPECT_TRUE(log.messages("StyleTTS2Phonemizer").size() >= 2);
    EXPECT_TRUE(log.startingWith("StyleTTS2Phonemizer", "Phonemized").empty()); // no lower table, no summary
}

TEST(StyleTTS2Phonemizer, FallsBackToTheNeuralModel) {
    testing_support::TempDir temp;
    testing_support::tiny_g2p::placeOnnxEnglish(temp.path(), "plain");
    G2PModel model(temp.path());
    const StyleTTS2Phonemizer phonemizer({}, {},
                                         [&](std::string_view word) { return model.phonemize(word); });
    EXPECT_EQ(phonemizer.phonemize("cab, fix."), "kæb , fɪks .");
    EXPECT_EQ(phonemizer.encode("cab"), (std::vector<std::int32_t>{0, 53, 72, 44}));
}

} // namespace
} // namespace corvenna
