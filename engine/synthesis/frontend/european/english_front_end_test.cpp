// The English front end end to end: normaliser, lexicon cache, word phonemizer and the neural model behind a
// recording fallback.
#include "engine/synthesis/frontend/european/english_text_normalizer.h"
#include "engine/synthesis/frontend/european/g2p_model.h"
#include "engine/synthesis/frontend/european/kokoro_ane_english_phonemizer.h"
#include "engine/synthesis/frontend/european/lexicon_asset_cache.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_g2p_models.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

using testing_support::LogRecorder;
using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace tiny = testing_support::tiny_g2p;

constexpr const char* kLexicon = R"({
  "lower": {"in": ["ˈɪ", "n"], "nineteen": ["n", "I", "n", "t", "ˈi", "n"], "ninety": ["n", "ˈI", "n", "t", "i"],
            "nine": ["n", "ˈI", "n"], "state": ["s", "t", "ˈA", "t"], "of": ["ʌ", "v"], "the": ["ð", "ə"],
            "won": ["w", "ˈʌ", "n"], "second": ["s", "ˈɛ", "k", "ə", "n", "d"], "prize": ["p", "ɹ", "ˈI", "z"]},
  "caseSensitive": {"A": ["ˈA"], "I": ["ˈI"]}
})";

// The test vocabulary without phonemes for a, r and t: "art" reads as nothing.
std::string vocabularyWithoutArt() {
    std::string json = tiny::englishVocabularyJson();
    for (const char* entry : {"\"4\": \"æ\", ", "\"21\": \"ɹ\", ", "\"23\": \"t\", "})
        json.erase(json.find(entry), std::string(entry).size());
    return json;
}

class EnglishFrontEndTest : public ::testing::Test {
protected:
    TempDir temp;
    std::filesystem::path folder = temp / "kokoro";
    ScopedEnv noCi{"CI", nullptr};
    LogRecorder log;
    std::mutex mutex;
    std::vector<std::string> keys;

    KokoroAneEnglishPhonemizer phonemizer() {
        testing_support::writeFile(folder / "us_lexicon_cache.json", kLexicon);
        LexiconAssetCache cache;
        CanonicalTextSet allowed;
        for (const char* token : {"ˈɪ", "n", "I", "t",  "ˈi", "ˈI", "i", "s", "ˈA", "ʌ", "v",
                                  "ð",  "ə", "w", "ˈʌ", "ˈɛ", "k",  "d", "p", "ɹ",  "z"})
            allowed.insert(token);
        cache.ensureLoaded(folder, allowed);
        auto tables = cache.lexicons();
        return KokoroAneEnglishPhonemizer(std::move(tables.word), std::move(tables.caseSensitive), {},
                                          {",", ".", "!"});
    }

    KokoroAneEnglishPhonemizer::Fallback recording(G2PModel& model) {
        return [this, &model](const std::string& key) {
            {
                std::lock_guard lock(mutex);
                keys.push_back(key);
            }
            return model.phonemize(key);
        };
    }
};

TEST_F(EnglishFrontEndTest, NormalisesThenPhonemizesWithTheModelForUnknownWords) {
    const auto files = tiny::ScriptedG2PFolder::english(folder, {}, vocabularyWithoutArt());
    G2PModel model(folder);
    const std::string text =
        EnglishTextNormalizer::normalize("In 1999, Zork's state-of-the-art AI won 2nd prize.");
    EXPECT_EQ(text, "In nineteen ninety nine, Zork's state-of-the-art AI won second prize.");
    EXPECT_EQ(phonemizer().phonemize(text, recording(model)),
              "ˈɪn nIntˈin nˈInti nˈIn, zɑks sɛɑfhɛ ˈA ˈI wˈʌn sˈɛkənd pɹˈIz.");
    EXPECT_EQ(keys, (std::vector<std::string>{"zork's", "art", "stateoftheart"}));
    EXPECT_EQ(files.encoder().calls().size(), 3u) << "one encoder run per key";
    EXPECT_EQ(log.messages("KokoroAneEnglishPhonemizer"),
              std::vector<std::string>{"G2P returned nil for word 'art' \u2014 skipping"});
}

TEST_F(EnglishFrontEndTest, TheRuntimeModelGivesTheSameReading) {
    tiny::placeOnnxEnglish(folder, "plain", vocabularyWithoutArt());
    G2PModel model(folder);
    const std::string text =
        EnglishTextNormalizer::normalize("In 1999, Zork's state-of-the-art AI won 2nd prize.");
    EXPECT_EQ(phonemizer().phonemize(text, recording(model)),
              "ˈɪn nIntˈin nˈInti nˈIn, zɑks sɛɑfhɛ ˈA ˈI wˈʌn sˈɛkənd pɹˈIz.");
    EXPECT_EQ(keys, (std::vector<std::string>{"zork's", "art", "stateoftheart"}));
}

TEST_F(EnglishFrontEndTest, AFailingModelFailsTheText) {
    const auto files = tiny::ScriptedG2PFolder::english(folder, {.noLogits = true});
    G2PModel model(folder);
    try {
        phonemizer().phonemize("hello world", recording(model));
        ADD_FAILURE() << "no error";
    } catch (const G2PModel::G2PModelError& error) {
        EXPECT_STREQ(error.what(), "G2P decoder prediction failed.");
    }
    EXPECT_EQ(keys, std::vector<std::string>{"hello"});
    EXPECT_EQ(log.messages("KokoroAneEnglishPhonemizer"),
              std::vector<std::string>{"G2P failed on word 'hello': G2P decoder prediction failed."});
}

TEST_F(EnglishFrontEndTest, EightThreadsGiveTheSerialResults) {
    const auto files = tiny::ScriptedG2PFolder::english(folder);
    G2PModel model(folder);
    const auto phonemizer = this->phonemizer();
    const std::vector<std::string> texts{"In 1999 the cat won.", "Zork's prize, 2nd!", "A state of the box"};
    std::vector<std::string> serial;
    for (const auto& text : texts)
        serial.push_back(phonemizer.phonemize(EnglishTextNormalizer::normalize(text), recording(model)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                for (std::size_t i = 0; i < texts.size(); ++i)
                    EXPECT_EQ(
                        phonemizer.phonemize(EnglishTextNormalizer::normalize(texts[i]), recording(model)),
                        serial[i]);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
}

} // namespace
} // namespace corvenna
