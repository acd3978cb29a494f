#include "engine/synthesis/frontend/european/kokoro_ane_english_phonemizer.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

using testing_support::LogRecorder;
using Pieces = std::optional<std::vector<std::string>>;

// Answers keys from a table, records every key asked, and fails for one key when told to.
class RecordingFallback {
public:
    explicit RecordingFallback(std::map<std::string, Pieces> answers = {}) : answers_(std::move(answers)) {}

    void failOn(std::string key) { failing_ = std::move(key); }
    std::vector<std::string> keys() const {
        std::lock_guard lock(mutex_);
        return keys_;
    }

    KokoroAneEnglishPhonemizer::Fallback function() {
        return [this](const std::string& key) -> Pieces {
            {
                std::lock_guard lock(mutex_);
                keys_.push_back(key);
            }
            if (key == failing_)
                throw std::runtime_error("model exploded");
            const auto found = answers_.find(key);
            return found == answers_.end() ? std::nullopt : found->second;
        };
    }

private:
    std::map<std::string, Pieces> answers_;
    std::string failing_;
    mutable std::mutex mutex_;
    std::vector<std::string> keys_;
};

PhonemeTokenTable testWords() {
    return {
        {"hello", {"h", "ə", "l", "ˈO"}},
        {"world", {"w", "ˈɜ", "ɹ", "l", "d"}},
        {"don't", {"d", "ˈO", "n", "t"}},
        {"'twas", {"t", "w", "ˈʌ", "z"}},
        {"rock", {"ɹ", "ˈɑ", "k"}},
        {"roll", {"ɹ", "ˈO", "l"}},
        {"n", {"ə", "n"}},
        {"cat", {"k", "ˈæ", "t"}},
        {"bus", {"b", "ˈʌ", "s"}},
        {"dog", {"d", "ˈɔ", "ɡ"}},
        {"state", {"s", "t", "ˈA", "t"}},
        {"of", {"ʌ", "v"}},
        {"the", {"ð", "ə"}},
        {"mother-in-law", {"m", "ˈʌ", "ð", "ə", "ɹ", "ɪ", "n", "l", "ɔ"}},
        {"emptied", {}},
        {"caf\xC3\xA9", {"k", "æ", "f", "ˈA"}},
    };
}

PhonemeTokenTable testCaseSensitive() {
    return {
        {"A", {"ˈA"}}, {"B", {"b", "ˈi"}},   {"F", {"ˈɛ", "f"}},
        {"I", {"ˈI"}}, {"AI", {"ˈA", "ˌI"}}, {"Mr", {"m", "ˈɪ", "s", "t", "ə", "ɹ"}},
    };
}

class EnglishPhonemizerTest : public ::testing::Test {
protected:
    LogRecorder log;
    RecordingFallback recorder{
        {{"zork's", Pieces{{"z", "ˈɔ", "ɹ", "k", "s"}}}, {"art", Pieces{{"ˈɑ", "ɹ", "t"}}}}};

    KokoroAneEnglishPhonemizer phonemizer(CanonicalTextSet punctuation = {",", ".", "!", "'"},
                                          CanonicalTextMap<std::string> custom = {}) {
        return KokoroAneEnglishPhonemizer(testWords(), testCaseSensitive(), std::move(custom),
                                          std::move(punctuation));
    }

    std::string run(std::string_view text, CanonicalTextSet punctuation = {",", ".", "!", "'"},
                    CanonicalTextMap<std::string> custom = {}) {
        return phonemizer(std::move(punctuation), std::move(custom)).phonemize(text, recorder.function());
    }

    std::string failure(std::string_view text, CanonicalTextSet punctuation = {",", ".", "!"}) {
        try {
            run(text, std::move(punctuation));
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
            return error.what();
        }
        return "(no error)";
    }

    std::vector<std::string> warnings() { return log.messages("KokoroAneEnglishPhonemizer"); }
};

TEST_F(EnglishPhonemizerTest, RefusesTextsThatGiveNothing) {
    EXPECT_EQ(failure("   "), "KokoroAne input processing failed: (empty input)");
    EXPECT_EQ(failure(" \n\t "), "KokoroAne input processing failed: (empty input)");
    EXPECT_EQ(failure(" \xE2\x80\xA6 "),
              "KokoroAne input processing failed: produced no phonemes for input '\xE2\x80\xA6'");
    EXPECT_EQ(failure("--"), "KokoroAne input processing failed: produced no phonemes for input '--'");
    EXPECT_TRUE(recorder.keys().empty()) << "a word without letters or digits never reaches the fallback";
}

TEST_F(EnglishPhonemizerTest, JoinsWordsAndAttachesAllowedPunctuation) {
    struct Case {
        std::string text;
        std::string phonemes;
    };
    const Case cases[] = {
        {"!!!", "!!!"},
        {"Hello, world.", "həlˈO, wˈɜɹld."},
        {", hello", ", həlˈO"},
        {"hello ; world", "həlˈO wˈɜɹld"},
        {"  Hello\nworld  ", "həlˈO wˈɜɹld"},
        {"don\xE2\x80\x99t", "dˈOnt"},
        {"don\xCA\xBCt", "dˈOnt"},
        {"don't", "dˈOnt"},
        {"rock 'n' roll", "ɹˈɑk' ən' ɹˈOl"},
        {"'Twas", "twˈʌz"},
        {"'hello'", "' həlˈO'"},
        {"cafe\xCC\x81", "kæfˈA"},
        {"hello\xFF", "həlˈO"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.text), c.phonemes) << c.text;
    EXPECT_EQ(run("rock 'n' roll", {}), "ɹˈɑk ən ɹˈOl") << "apostrophes survive only when allowed";
    EXPECT_TRUE(recorder.keys().empty());
}

TEST_F(EnglishPhonemizerTest, SpellsInitialisms) {
    EXPECT_EQ(run("FBI"), "ˈɛf bˈi ˈI") << "absent from the lexicon, spelled from the letters";
    EXPECT_EQ(run("AI"), "ˈA ˈI") << "a listed word is spelled even though the lexicon has it";
    EXPECT_TRUE(recorder.keys().empty());
    EXPECT_EQ(run("Fbi AI"), "ˈA ˈI") << "not all capitals: not spelled";
    EXPECT_THROW(run("FBIS6 ABFABI"), KokoroAneError) << "a digit, six letters: not spelled";
    EXPECT_EQ(recorder.keys(), (std::vector<std::string>{"fbi", "fbis6", "abfabi"}));
}

TEST_F(EnglishPhonemizerTest, ALetterNameOverrideWithoutLettersFallsBackToTheLexicon) {
    EXPECT_THROW(run("US"), KokoroAneError);
    EXPECT_EQ(warnings().front(),
              "Letter-name override 'US' unspellable (missing per-letter lexicon entries); "
              "falling back to the bundled pronunciation");
    EXPECT_EQ(recorder.keys(), std::vector<std::string>{"us"});
}

TEST_F(EnglishPhonemizerTest, AddsPossessiveEndings) {
    struct Case {
        std::string text;
        std::string phonemes;
    };
    const Case cases[] = {
        {"cat's", "kˈæts"}, {"bus's", "bˈʌsᵻz"},    {"dog's", "dˈɔɡz"},
        {"CAT'S", "kˈæts"}, {"cat's's", "kˈætsᵻz"}, {"mother-in-law's", "mˈʌðəɹɪnlɔz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.text), c.phonemes) << c.text;
    EXPECT_TRUE(recorder.keys().empty());
}

TEST_F(EnglishPhonemizerTest, APossessiveOfAnUnknownWordAsksTheFallbackOnce) {
    EXPECT_EQ(run("Zork's"), "zˈɔɹks");
    EXPECT_EQ(recorder.keys(), std::vector<std::string>{"zork's"});
}

TEST_F(EnglishPhonemizerTest, ResolvesHyphenatedCompoundsPartByPart) {
    EXPECT_EQ(run("state-of-the-art"), "stˈAt ʌv ðə ˈɑɹt");
    EXPECT_EQ(recorder.keys(), std::vector<std::string>{"art"});
}

TEST_F(EnglishPhonemizerTest, ACompoundWithAnUnresolvedPartGoesWholeToTheFallback) {
    EXPECT_EQ(failure("state-of-the-glorp", {}),
              "KokoroAne input processing failed: produced no phonemes for "
              "input 'state-of-the-glorp'");
    EXPECT_EQ(recorder.keys(), (std::vector<std::string>{"glorp", "stateoftheglorp"}));
    const auto lines = warnings();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "G2P returned nil for word 'glorp' \u2014 skipping");
    EXPECT_EQ(lines[1], "G2P returned nil for word 'stateoftheglorp' \u2014 skipping");
}

TEST_F(EnglishPhonemizerTest, CustomEntriesComeFirstEvenWhenEmpty) {
    const CanonicalTextMap<std::string> custom{{"hello", "HI"}, {"world", ""}, {"cats", "KATS"}};
    EXPECT_EQ(run("hello world hello", {}, custom), "HI  HI");
    EXPECT_EQ(run("Cat-s", {}, custom), "KATS") << "found under the key";
}

TEST_F(EnglishPhonemizerTest, AnEntryEmptiedByTheTokenFilterCountsAsAbsent) {
    EXPECT_EQ(failure("emptied"),
              "KokoroAne input processing failed: produced no phonemes for input 'emptied'");
    EXPECT_EQ(recorder.keys(), std::vector<std::string>{"emptied"});
}

TEST_F(EnglishPhonemizerTest, AFallbackFailureEndsTheCall) {
    recorder.failOn("glorp");
    try {
        run("hello glorp world");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "model exploded");
    }
    EXPECT_EQ(warnings(), std::vector<std::string>{"G2P failed on word 'glorp': model exploded"});
}

TEST_F(EnglishPhonemizerTest, AFallbackThatKnowsNothingLeavesTheWordOut) {
    EXPECT_EQ(run("hello glorp world"), "həlˈO wˈɜɹld");
    EXPECT_EQ(warnings(), std::vector<std::string>{"G2P returned nil for word 'glorp' \u2014 skipping"});
    RecordingFallback empty({{"glorp", Pieces{std::vector<std::string>{}}}});
    EXPECT_EQ(phonemizer().phonemize("hello glorp", empty.function()), "həlˈO");
}

TEST_F(EnglishPhonemizerTest, WithEmptyTablesEveryWordGoesToTheFallback) {
    const KokoroAneEnglishPhonemizer bare({}, {}, {}, {});
    RecordingFallback fallback({{"hello", Pieces{{"h", "i"}}}, {"ai", Pieces{{"a", "i"}}}});
    EXPECT_EQ(bare.phonemize("Hello, AI!", fallback.function()), "hi ai");
    EXPECT_EQ(fallback.keys(), (std::vector<std::string>{"hello", "ai"}));
}

TEST_F(EnglishPhonemizerTest, AWordOfRepeatedPossessivesNeedsNoDeepStack) {
    std::string word = "cat";
    std::string expected = "kˈæts";
    for (int i = 0; i < 50000; ++i)
        word += "'s";
    for (int i = 1; i < 50000; ++i)
        expected += "ᵻz";
    EXPECT_EQ(run(word), expected);
    EXPECT_TRUE(recorder.keys().empty());

    std::string unknown = "x";
    for (int i = 0; i < 50000; ++i)
        unknown += "'s";
    EXPECT_THROW(run(unknown), KokoroAneError);
    ASSERT_EQ(recorder.keys().size(), 1u) << "one fallback call, for the whole word";
    EXPECT_EQ(recorder.keys()[0].size(), unknown.size());
}

TEST_F(EnglishPhonemizerTest, AHyphenatedWordOfRepeatedPossessivesFinishes) {
    std::string word = "cat-glorp";
    for (int i = 0; i < 20000; ++i)
        word += "'s";
    EXPECT_THROW(run(word), KokoroAneError);
    // The second part and then the whole word reach the fallback, once each.
    EXPECT_EQ(recorder.keys().size(), 2u);
}

TEST_F(EnglishPhonemizerTest, SeededRandomTextsGiveResultsOrTheirErrors) {
    const std::vector<std::string> pieces{"hello",
                                          "cat",
                                          "'",
                                          "s",
                                          "-",
                                          " ",
                                          ",",
                                          ".",
                                          "A",
                                          "I",
                                          "\xE2\x80\x99",
                                          "\xF0\x9F\x98\x80",
                                          "\xCC\x81",
                                          "\xFF",
                                          "\xD8\x80",
                                          "7",
                                          "\n",
                                          "Zork"};
    std::mt19937 random(103);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    const auto phonemizer = this->phonemizer();
    RecordingFallback fallback;
    for (int round = 0; round < 500; ++round) {
        std::string text;
        for (int i = 0; i < 30; ++i)
            text += pieces[pick(random)];
        try {
            const std::string phonemes = phonemizer.phonemize(text, fallback.function());
            EXPECT_FALSE(phonemes.empty());
        } catch (const KokoroAneError& error) {
            EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
        }
    }
}

TEST_F(EnglishPhonemizerTest, ThreadsGiveTheSerialResults) {
    const auto phonemizer = this->phonemizer();
    const std::vector<std::string> texts{"Hello, world.",    "cat's bus's dog's",    "FBI AI",
                                         "state-of-the-art", "Zork's rock 'n' roll", "mother-in-law's"};
    std::vector<std::string> serial;
    for (const auto& text : texts)
        serial.push_back(phonemizer.phonemize(text, recorder.function()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 30; ++round) {
                for (std::size_t i = 0; i < texts.size(); ++i)
                    EXPECT_EQ(phonemizer.phonemize(texts[i], recorder.function()), serial[i]);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
}

} // namespace
} // namespace corvenna
