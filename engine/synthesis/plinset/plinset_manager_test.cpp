#include "engine/models/repo.h"
#include "engine/synthesis/kokoro/kokoro_ane_vocab.h"
#include "engine/synthesis/plinset/plinset_error.h"
#include "engine/synthesis/plinset/plinset_manager.h"
#include "engine/synthesis/plinset/plinset_synthesizer.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/tiny_g2p_models.h"
#include "testing/tiny_plinset_set.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace tiny = testing_support::plinset;
using platform::neural::ComputeUnits;
using testing_support::failureMessage;

const std::string notInitialized = "Plinset backend is not initialized; call initialize() first.";

TEST(PlinsetSentences, SplitAtLineBreaksAndAfterTerminators) {
    using Sentences = std::vector<std::string>;
    struct Case {
        std::string text;
        Sentences expected;
    };
    const Case cases[] = {
        {"Hello there.  How are you?\nFine", {"Hello there.", "How are you?", "Fine"}},
        {"  \n \n  ", {}},
        {"", {}},
        {"Dr. No", {"Dr.", "No"}},
        {"3.5 m", {"3.5 m"}},
        {"\"Hi.\" Then", {"\"Hi.\" Then"}},
        {"Wait\u2026 what", {"Wait\u2026", "what"}},
        {"a\r\nb\u2028c", {"a", "b", "c"}},
        {"\tindented.\t\tnext", {"indented.", "next"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlinsetManager::sentences(c.text), c.expected) << c.text;
}

// A manager over the tiny repository (already in the models root), with the shared English G2P and the
// lexicon served by a local hub into a private cache folder.
class PlinsetManagerTest : public ::testing::Test {
protected:
    PlinsetManagerTest() {
        tiny::writeRepository(root() / "plinset-tts-coreml" / "int8");
        const std::string kokoro(remotePath(Repo::kokoro));
        const auto g2p = env.temp() / "g2p";
        testing_support::tiny_g2p::placeOnnxEnglish(g2p, "plain");
        env.serveFolder(kokoro, g2p);
        env.hub().addFile(kokoro, "us_lexicon_cache.json",
                          {R"({"lower": {"ab": ["a", "b"], "water": ["w", "ˈ", "ɔ", "ɾ", "ə", "ɹ"],
                                          "uhoh": ["ʔ", "ə", "ʔ"]}, "caseSensitive": {"Cd": ["c", "d"]}})"});
        env.start();
        text_ =
            testing_support::loadTinyModel(root() / "plinset-tts-coreml" / "int8" / "PlinsetText.mlmodelc");
        acoustic_ = testing_support::loadTinyModel(root() / "plinset-tts-coreml" / "int8" /
                                                   "PlinsetAcoustic.mlmodelc");
    }

    fs::path root() const { return env.temp() / "models"; }
    PlinsetManager manager() { return PlinsetManager(PlinsetVariant::int8, root(), ComputeUnits::cpuOnly); }
    std::vector<float> direct(std::string_view phonemes, float speed, std::uint64_t seed) {
        const KokoroAneVocab vocab(
            KokoroAneVocab::load(root() / "plinset-tts-coreml" / "int8" / "vocab.json"));
        return PlinsetSynthesizer::synthesize(vocab.encode(phonemes), speed, seed, *text_, *acoustic_);
    }

    testing_support::ModelHubEnvironment env;
    testing_support::ScopedEnv cache_{"XDG_CACHE_HOME", (env.temp() / "cache").c_str()};
    std::shared_ptr<platform::neural::Model> text_;
    std::shared_ptr<platform::neural::Model> acoustic_;
};

TEST_F(PlinsetManagerTest, NothingIsSpokenBeforeInitializeOrAfterCleanup) {
    auto m = manager();
    EXPECT_FALSE(m.isAvailable());
    EXPECT_EQ(PlinsetManager::sampleRate, 24000);
    EXPECT_EQ(failureMessage([&] { m.synthesize("ab", 1, 0); }), notInitialized);
    EXPECT_EQ(failureMessage([&] { m.synthesize("", 1, 0); }), notInitialized);
    EXPECT_EQ(failureMessage([&] { m.synthesizePhonemes("ab", 1, 0); }), notInitialized);
    EXPECT_EQ(failureMessage([&] { m.phonemes("ab"); }), notInitialized);
    m.initialize();
    EXPECT_TRUE(m.isAvailable());
    EXPECT_FALSE(m.synthesize("ab", 1, 0).empty());
    m.cleanup();
    EXPECT_FALSE(m.isAvailable());
    EXPECT_EQ(failureMessage([&] { m.synthesize("ab", 1, 0); }), notInitialized);
    // The front end still answers, from the neural G2P alone.
    testing_support::LogRecorder log;
    EXPECT_EQ(m.phonemes("cat"), "kæt");
    EXPECT_EQ(log.startingWith("PlinsetManager", "English lexicon unavailable (").size(), 1u);
    const auto transfers = env.transfers();
    m.initialize();
    EXPECT_TRUE(m.isAvailable());
    EXPECT_EQ(env.transfers(), transfers);
}

TEST_F(PlinsetManagerTest, PhonemesComeFromTheLexiconThenTheG2PWithFlapsAndGlottalsWritten) {
    auto m = manager();
    m.initialize();
    EXPECT_EQ(m.phonemes("ab Cd cat"), "ab cd kæt");
    const std::string water = m.phonemes("water uhoh");
    EXPECT_EQ(water, "wˈɔTəɹ tət");
    EXPECT_EQ(water.find("ɾ"), std::string::npos);
    EXPECT_EQ(water.find("ʔ"), std::string::npos);
}

TEST_F(PlinsetManagerTest, EachChunkHasItsOwnSeedAndSkippedChunksKeepTheirIndex) {
    auto m = manager();
    m.initialize();
    // 510 symbols the vocabulary lacks make a first chunk with nothing to say; "ab" is the second.
    const std::string phonemes = std::string(510, 'q') + " ab";
    EXPECT_EQ(m.synthesizePhonemes(phonemes, 1, 41), direct("ab", 1, 42));
    // The seed wraps: the second chunk's seed 0 starts the noise where 0x9E3779B97F4A7C15 does.
    EXPECT_EQ(m.synthesizePhonemes(phonemes, 1, ~std::uint64_t{0}), direct("ab", 1, 0x9E3779B97F4A7C15ull));
    // Chunks are joined end to end.
    const std::string two = std::string(509, 'a') + " ab";
    const auto joined = m.synthesizePhonemes(two, 1, 5);
    auto expected = direct(std::string(509, 'a'), 1, 5);
    const auto second = direct("ab", 1, 6);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(joined, expected);
}

TEST_F(PlinsetManagerTest, TextIsSpokenSentenceBySentenceTheSameWayEachTime) {
    auto m = manager();
    m.initialize();
    const auto first = m.synthesize("ab. Cd!", 1, 9);
    // "ab." and "cd!" are two chunks: seeds 9 and 10.
    auto expected = direct("ab.", 1, 9);
    const auto second = direct("cd!", 1, 10);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(first, expected);
    EXPECT_EQ(m.synthesize("ab. Cd!", 1, 9), first);
    EXPECT_NE(m.synthesize("ab. Cd!", 1, 10), first);
}

TEST_F(PlinsetManagerTest, TextWithoutSpeakablePhonemesIsRefused) {
    auto m = manager();
    m.initialize();
    for (const char* text : {"", "  \n ", "qqq"}) {
        EXPECT_EQ(failureMessage([&] {
                      if (std::string_view(text) == "qqq")
                          m.synthesizePhonemes(text, 1, 0);
                      else
                          m.synthesize(text, 1, 0);
                  }),
                  "Plinset input processing failed: no speakable phonemes in input")
            << text;
    }
    EXPECT_EQ(failureMessage([&] { m.synthesizePhonemes("ab", 0, 0); }),
              "Plinset input processing failed: speed must be > 0, got 0.0");
}

TEST_F(PlinsetManagerTest, AStopBetweenChunksEndsTheCall) {
    auto m = manager();
    m.initialize();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(m.synthesizePhonemes("ab", 1, 0, stop.get_token()), platform::CancellationError);
}

} // namespace
} // namespace corvenna
