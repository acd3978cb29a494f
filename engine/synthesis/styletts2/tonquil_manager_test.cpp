#include "engine/models/repo.h"
#include "engine/models/tonquil_constants.h"
#include "engine/synthesis/frontend/european/phoneme_chunker.h"
#include "engine/synthesis/styletts2/tonquil_error.h"
#include "engine/synthesis/styletts2/tonquil_manager.h"
#include "engine/synthesis/styletts2/tonquil_symbols.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_g2p_models.h"
#include "testing/tiny_styletts2_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using platform::neural::ComputeUnits;
using testing_support::failureMessage;

const std::string notInitialized = "Tonquil backend is not initialized; call initialize() first.";

class TonquilManagerTest : public ::testing::Test {
protected:
    TonquilManagerTest() {
        testing_support::styletts2::placeTonquilSet(temp / "models" / folderName(Repo::tonquilNano), "nano");
        const fs::path g2p = temp / "g2p";
        testing_support::tiny_g2p::placeOnnxEnglish(g2p, "plain");
        for (const auto& file : fs::recursive_directory_iterator(g2p))
            if (file.is_regular_file())
                hub.addFile(kokoro, fs::relative(file.path(), g2p).string(),
                            {testing_support::readFile(file.path())});
        serving_ = hub.start();
        registry.emplace("REGISTRY_URL", hub.url().c_str());
        cache.emplace("XDG_CACHE_HOME", (temp / "cache").c_str());
    }

    std::unique_ptr<TonquilManager> manager(float noiseScale = 0.0f) {
        return std::make_unique<TonquilManager>(TonquilVariant::nano, temp / "models", ComputeUnits::cpuOnly,
                                                noiseScale, 1.0f);
    }
    // The same chain over a store of its own, for what one chunk should sound like.
    std::vector<float> chunkAudio(std::string_view ipa, std::uint64_t seed, float noiseScale = 0.0f) {
        auto store =
            std::make_shared<TonquilModelStore>(TonquilVariant::nano, temp / "models", ComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return TonquilSynthesizer(store, TonquilVariant::nano)
            .synthesize(TonquilSymbols::intersperse(TonquilSymbols::sequence(ipa)), noiseScale, 1.0f, seed);
    }

    const std::string kokoro{remotePath(Repo::kokoro)};
    testing_support::TempDir temp;
    testing_support::FakeModelHub hub;
    std::optional<testing_support::ScopedEnv> registry;
    std::optional<testing_support::ScopedEnv> cache;
    testing_support::LocalHttpServer::Serving serving_;
};

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST_F(TonquilManagerTest, NothingIsSpokenBeforeInitializeOrAfterCleanup) {
    hub.addFile(kokoro, "us_lexicon_cache.json",
                {R"({"lower": {"hi": ["h", "ˈ", "I"]}, "caseSensitive": {}})"});
    auto m = manager();
    EXPECT_FALSE(m->isAvailable());
    EXPECT_EQ(failureMessage([&] { m->synthesize("hi", 1); }), notInitialized);
    EXPECT_EQ(failureMessage([&] { m->synthesizeIpa("hi", 1); }), notInitialized);
    testing_support::LogRecorder log;
    m->initialize();
    EXPECT_TRUE(m->isAvailable());
    EXPECT_TRUE(log.contains("TonquilManager", "Tonquil nano ready — lexicon 1 entries, compute cpuOnly"));
    const std::size_t lines = log.entries().size();
    m->initialize();
    EXPECT_EQ(log.entries().size(), lines);
    EXPECT_EQ(m->synthesize("hi", 5), chunkAudio("hˈaɪ", 5));
    m->cleanup();
    EXPECT_FALSE(m->isAvailable());
    EXPECT_EQ(failureMessage([&] { m->synthesize("hi", 1); }), notInitialized);
    m->initialize();
    EXPECT_TRUE(m->isAvailable());
}

TEST_F(TonquilManagerTest, ChunksAreJoinedByThePauseTheirEndingCallsFor) {
    auto m = manager();
    m->initialize();
    struct Case {
        std::string ending;
        std::size_t pause;
    };
    const Case cases[] = {{"?", 6720}, {"!", 5760}, {".", 5280}, {";", 3840},
                          {":", 3120}, {",", 2160}, {"b", 1920}, {"…", 1920}};
    for (const Case& c : cases) {
        const std::string first = std::string(200, 'a') + c.ending;
        const std::string second(100, 'b');
        const std::vector<float> audio = m->synthesizeIpa(first + " " + second, 40);
        EXPECT_EQ(audio,
                  joined({chunkAudio(first, 40), std::vector<float>(c.pause, 0.0f), chunkAudio(second, 41)}))
            << c.ending;
    }
    EXPECT_EQ(TonquilManager::pauseSamples(" \t "), 1920u);
    EXPECT_EQ(TonquilManager::pauseSamples("ab?\t "), 6720u);
}

TEST_F(TonquilManagerTest, ChunkSeedsCountOnAndWrap) {
    auto m = manager(1.0f);
    m->initialize();
    const std::string first = std::string(200, 'a') + ",";
    const std::string second(100, 'b');
    EXPECT_EQ(m->synthesizeIpa(first + " " + second, 0xFFFFFFFFFFFFFFFFull),
              joined({chunkAudio(first, 0xFFFFFFFFFFFFFFFFull, 1.0f), std::vector<float>(2160, 0.0f),
                      chunkAudio(second, 0, 1.0f)}));
    EXPECT_EQ(chunkAudio(second, 0, 1.0f), chunkAudio(second, 0x9E3779B97F4A7C15ull, 1.0f));
}

// Each chunk's latent frames are drawn while the chunk before it is voiced: every chunk still sounds as it
// does alone, with its own seed, in order.
TEST_F(TonquilManagerTest, ManyChunksEachSoundAsTheyDoAlone) {
    auto m = manager(1.0f);
    m->initialize();
    const std::string first = std::string(200, 'a') + ",";
    const std::string second = std::string(200, 'b') + ".";
    const std::string third = std::string(200, 'a') + "?";
    const std::string fourth(50, 'b');
    EXPECT_EQ(m->synthesizeIpa(first + " " + second + " " + third + " " + fourth, 5),
              joined({chunkAudio(first, 5, 1.0f), std::vector<float>(2160, 0.0f), chunkAudio(second, 6, 1.0f),
                      std::vector<float>(5280, 0.0f), chunkAudio(third, 7, 1.0f),
                      std::vector<float>(6720, 0.0f), chunkAudio(fourth, 8, 1.0f)}));
}

// A later chunk that cannot be spoken fails the whole text with its own message, while the chunk before it
// may still be voicing.
TEST_F(TonquilManagerTest, ALaterChunkThatFailsFailsTheText) {
    auto m = manager(1.0f);
    m->initialize();
    std::string marked;
    for (int i = 0; i < 240; ++i)
        marked += "e\u0329";
    const std::string text = std::string(200, 'a') + ", " + std::string(200, 'b') + ". " + marked;
    EXPECT_EQ(failureMessage([&] { m->synthesizeIpa(text, 1); }),
              "Tonquil input processing failed: token count 961 out of range (1...512)");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(m->synthesizeIpa(std::string(200, 'a') + ", " + std::string(100, 'b'), 1, stop.get_token()),
                 platform::CancellationError);
}

TEST_F(TonquilManagerTest, AChunkWithoutKnownSymbolsStillCallsForItsPause) {
    auto m = manager();
    m->initialize();
    const std::string first = std::string(200, '1') + "?"; // digits are not symbols, "?" is
    const std::string second(100, 'b');
    EXPECT_EQ(m->synthesizeIpa(first + " " + second, 3),
              joined({chunkAudio(first, 3), std::vector<float>(6720, 0.0f), chunkAudio(second, 4)}));
    const std::string unknown = std::string(239, '7') + " " + std::string(100, 'b');
    EXPECT_EQ(m->synthesizeIpa(unknown, 3),
              joined({std::vector<float>(1920, 0.0f), chunkAudio(std::string(100, 'b'), 4)}));
}

TEST_F(TonquilManagerTest, InputWithoutSpeakablePhonemesIsRefused) {
    auto m = manager();
    m->initialize();
    EXPECT_EQ(failureMessage([&] { m->synthesizeIpa("", 1); }),
              "Tonquil input processing failed: no speakable phonemes in input");
    EXPECT_EQ(failureMessage([&] { m->synthesizeIpa(" \n\t ", 1); }),
              "Tonquil input processing failed: no speakable phonemes in input");
    EXPECT_EQ(failureMessage([&] { m->synthesizeIpa("123#456", 1); }),
              "Tonquil input processing failed: synthesis produced no audio");
    // 240 characters that each carry a combining mark make 961 tokens.
    std::string marked;
    for (int i = 0; i < 240; ++i)
        marked += "e\u0329";
    EXPECT_EQ(failureMessage([&] { m->synthesizeIpa(marked, 1); }),
              "Tonquil input processing failed: token count 961 out of range (1...512)");
}

TEST_F(TonquilManagerTest, AHundredThousandCharactersAreChunkedWithoutFailing) {
    auto m = manager();
    m->initialize();
    // Digits are no symbols: every chunk but the last is skipped; the last follows the pause of the one
    // before.
    const std::string ipa = std::string(100000, '1') + " ab";
    const auto chunks = PhonemeChunker::chunk(ipa, 240, PhonemeChunker::defaultBoundaryPunctuation(), false);
    ASSERT_GT(chunks.size(), 400u);
    EXPECT_EQ(m->synthesizeIpa(ipa, 9),
              joined({std::vector<float>(1920, 0.0f), chunkAudio(chunks.back(), 9 + chunks.size() - 1)}));
}

TEST_F(TonquilManagerTest, AFailedFrontEndLeavesPhonemeSynthesis) {
    testing_support::LogRecorder log;
    auto m = TonquilManager::downloadAndCreate(TonquilVariant::nano, temp / "models", ComputeUnits::cpuOnly);
    EXPECT_TRUE(m->isAvailable());
    EXPECT_EQ(log.startingWith("TonquilManager", "English frontend load failed (").size(), 1u);
    EXPECT_FALSE(m->synthesizeIpa("hˈaɪ", 1).empty());
    // The neural model still reads words; text of no word fails to phonemize.
    EXPECT_FALSE(m->synthesize("cab", 1).empty());
    EXPECT_EQ(
        failureMessage([&] { m->synthesize("😀", 1); }),
        "Tonquil phonemization failed: StyleTTS2 phonemization failed: no words resolved by lexicon or G2P "
        "(input='😀')");
}

TEST_F(TonquilManagerTest, AMissingModelSetFailsInitialize) {
    fs::remove_all(temp / "models");
    auto m = manager();
    const std::string message = failureMessage([&] { m->initialize(); });
    EXPECT_TRUE(message.starts_with("Tonquil model download failed: ")) << message;
    EXPECT_FALSE(m->isAvailable());
}

} // namespace
} // namespace corvenna
