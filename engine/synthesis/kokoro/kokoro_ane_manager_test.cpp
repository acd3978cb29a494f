#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_manager.h"
#include "engine/synthesis/kokoro/kokoro_ane_model_store.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_g2p_models.h"
#include "testing/tiny_kokoro_models.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <numeric>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace kokoro = testing_support::kokoro;
using testing_support::failureMessage;
using testing_support::TempDir;
using testing_support::writeFile;

// A manager over a store whose repository folder holds the tiny stage models, the test vocabulary and two
// voices: "af_heart" (the test pack) and "af_slow" (twice the prosody, so twice the frames).
class KokoroAneManagerTest : public ::testing::Test {
protected:
    KokoroAneManagerTest() {
        const auto repo = temp / "repo";
        fs::create_directories(repo);
        for (const auto& entry : fs::directory_iterator(kokoro::modelSet("legacy")))
            fs::copy(entry.path(), repo / entry.path().filename(), fs::copy_options::recursive);
        writeFile(repo / "vocab.json", kokoro::vocabJson());
        writeFile(repo / "af_heart.bin", kokoro::voicePack().binaryData());
        writeFile(repo / "af_slow.bin", kokoro::voicePack(2.0F).binaryData());
        KokoroAneModelStore::Environment environment;
        environment.sources.ensureModels = [repo](KokoroAneVariant, const std::optional<fs::path>&,
                                                  std::stop_token) { return repo; };
        environment.sources.ensureVoicePack = [](std::string_view voice, const fs::path& folder,
                                                 KokoroAneVariant, std::stop_token) {
            return folder / (std::string(voice) + ".bin");
        };
        store = std::make_shared<KokoroAneModelStore>(std::nullopt, KokoroAneComputeUnits::defaultUnits(),
                                                      KokoroAneVariant::english, KokoroAneVersion::legacy,
                                                      environment);
    }

    KokoroAneManager manager(KokoroAneVariant variant = KokoroAneVariant::english) {
        return KokoroAneManager(variant, std::nullopt, std::nullopt, KokoroAneComputeUnits::cpuOnly(), store,
                                KokoroAneVersion::v3);
    }

    TempDir temp;
    std::shared_ptr<KokoroAneModelStore> store;
};

TEST_F(KokoroAneManagerTest, PhonemesGiveTheRenderingOfTheirRow) {
    auto engine = manager();
    EXPECT_FALSE(engine.isAvailable());
    // Five scalars, two of which the vocabulary lacks: row 4 (five scalars), three ids between the zeros.
    const auto result = engine.synthesizeFromPhonemesDetailed("ab?c!");
    EXPECT_TRUE(engine.isAvailable());
    const std::vector<std::int32_t> ids{0, 1, 2, 3, 0};
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_EQ(result.phonemes, "ab?c!");
    EXPECT_FALSE(result.normalizedText);
    const auto expected = kokoro::rendering(ids, kokoro::durations(ids), kokoro::amplitude(5));
    ASSERT_EQ(result.samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(result.samples[i], expected[i], 1e-6) << i;
}

TEST_F(KokoroAneManagerTest, TheCreatorsFolderUnitsAndVersionYieldToAGivenStore) {
    auto engine = manager();
    EXPECT_EQ(engine.store(), store);
    EXPECT_EQ(engine.store()->version(), KokoroAneVersion::legacy);
    EXPECT_EQ(engine.defaultVoice(), "af_heart");
    EXPECT_EQ(KokoroAneManager(KokoroAneVariant::french).defaultVoice(), "ff_siwis");
}

TEST_F(KokoroAneManagerTest, SpeedAndTheDefaultVoiceShapeTheDurations) {
    auto engine = manager();
    const std::vector<std::int32_t> ids{0, 1, 2, 3, 0};
    EXPECT_EQ(engine.synthesizeFromPhonemesDetailed("abc", std::nullopt, 2.0F).predictedDurations,
              kokoro::durations(ids, 1.0F, 2.0F));
    engine.setDefaultVoice("af_slow");
    EXPECT_EQ(engine.synthesizeFromPhonemesDetailed("abc").predictedDurations, kokoro::durations(ids, 2.0F));
    EXPECT_EQ(engine.synthesizeFromPhonemesDetailed("abc", "af_heart").predictedDurations,
              kokoro::durations(ids));
}

TEST_F(KokoroAneManagerTest, TooManyPhonemesForOneCallAreRefused) {
    auto engine = manager();
    EXPECT_EQ(failureMessage([&] { engine.synthesizeFromPhonemes(std::string(600, 'a')); }),
              "KokoroAne phoneme sequence has 600 characters (max 510).");
}

TEST_F(KokoroAneManagerTest, WavImageAtTheResultsRate) {
    auto engine = manager();
    const auto wav = engine.synthesizeFromPhonemes("ab");
    const auto samples = engine.synthesizeFromPhonemesDetailed("ab").samples;
    ASSERT_EQ(wav.size(), 44 + samples.size() * 2);
    const auto le32 = [&](std::size_t at) {
        return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | static_cast<std::uint32_t>(wav[at + 3]) << 24;
    };
    EXPECT_EQ(le32(24), 24000u);
    EXPECT_EQ(wav[22], 1); // one channel
}

// The English front end without the network: a custom lexicon covers every word and the hub is unreachable,
// so the phonemizer runs on the custom entries alone.
class KokoroAneManagerEnglishTest : public KokoroAneManagerTest {
protected:
    KokoroAneManagerEnglishTest() {
        serving_ = hub.start();
        registry.emplace("REGISTRY_URL", hub.url().c_str());
        cache.emplace("XDG_CACHE_HOME", (temp / "cache").c_str());
    }

    testing_support::FakeModelHub hub;
    std::optional<testing_support::ScopedEnv> registry;
    std::optional<testing_support::ScopedEnv> cache;
    testing_support::LocalHttpServer::Serving serving_; // last: stops serving before the data goes
};

TEST_F(KokoroAneManagerEnglishTest, LongTextIsCutIntoPiecesAndJoinedInOrder) {
    auto engine = manager();
    std::map<std::string, std::string> lexicon{{"ab", "ab"}, {"cd", "cd"}};
    engine.setEnglishCustomLexicon(lexicon);
    // 200 words "ab", then 167 words "cd": 1,100 phoneme scalars with the blanks.
    std::string text;
    for (int i = 0; i < 367; ++i)
        text += i < 200 ? "ab " : "cd ";
    text.pop_back();
    const auto result = engine.synthesizeDetailed(text);
    EXPECT_EQ(result.phonemes, text);
    EXPECT_EQ(result.normalizedText, text);
    // Piece by piece, each framed by two zeros: its letters continue the text's, and its audio follows the
    // audio before it at the amplitude of its own length.
    std::vector<std::int32_t> letters, durations;
    std::vector<float> expected;
    int pieces = 0;
    for (auto begin = result.inputIds.begin(); begin != result.inputIds.end(); ++pieces) {
        ASSERT_EQ(*begin, 0);
        const auto last = std::find(begin + 1, result.inputIds.end(), 0);
        ASSERT_NE(last, result.inputIds.end());
        const std::vector<std::int32_t> ids(begin, last + 1);
        const auto frames = kokoro::durations(ids);
        const auto audio =
            kokoro::rendering(ids, frames, kokoro::amplitude(static_cast<std::int64_t>(ids.size()) - 2));
        expected.insert(expected.end(), audio.begin(), audio.end());
        durations.insert(durations.end(), frames.begin(), frames.end());
        std::copy_if(ids.begin(), ids.end(), std::back_inserter(letters),
                     [](auto id) { return id != 0 && id != 31; });
        begin = last + 1;
    }
    EXPECT_EQ(pieces, 3);
    std::vector<std::int32_t> written;
    for (const char c : text)
        if (c != ' ')
            written.push_back(c - 'a' + 1);
    EXPECT_EQ(letters, written);
    EXPECT_EQ(result.predictedDurations, durations);
    EXPECT_EQ(result.acousticFrames, std::accumulate(durations.begin(), durations.end(), std::int64_t{0}));
    EXPECT_EQ(result.sampleRate, 24000);
    ASSERT_EQ(result.samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(result.samples[i], expected[i], 1e-6) << i;
}

// The chain checks the stop before each of its models, so a stop ends a call of many pieces wherever it
// comes; this one comes before the first.
TEST_F(KokoroAneManagerEnglishTest, AStopEndsACallOfManyPieces) {
    // The front end is ready before the stopped call, which a stop would otherwise end in its lexicon fetch.
    hub.addFile(std::string(remotePath(Repo::kokoro)), "us_lexicon_cache.json",
                {R"({"lower": {"ab": ["a", "b"]}, "caseSensitive": {}})"});
    auto engine = manager();
    engine.setEnglishCustomLexicon({{"ab", "ab"}});
    EXPECT_EQ(engine.phonemes("ab"), "ab");
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "ab ";
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(engine.synthesizeDetailed(text, std::nullopt, 1.0F, stop.get_token()),
                 platform::CancellationError);
}

// A call of many pieces stopped before it starts ends before its first piece: the store fetches no model and
// reads no voice, so neither an unknown voice nor models that cannot be had turn the stop into their error.
TEST_F(KokoroAneManagerTest, AStopBeforeTheFirstPieceLoadsNoModelAndReadsNoVoice) {
    struct Case {
        const char* name;
        std::optional<std::string> voice;
        fs::path models;
    };
    const Case cases[] = {{"an unknown voice", "zz_nobody", temp / "repo"},
                          {"absent models", std::nullopt, temp / "absent"}};
    // A load reads the variant's default voice.
    fs::copy_file(temp / "repo" / "af_heart.bin",
                  temp / "repo" / (std::string(defaultVoice(KokoroAneVariant::japanese)) + ".bin"));
    // Phoneme-like input passes the Japanese front end untouched, so only the pieces would need the store.
    std::string phonemes;
    for (int i = 0; i < 400; ++i)
        phonemes += "ab ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int modelFetches = 0;
        int voiceReads = 0;
        KokoroAneModelStore::Environment environment;
        environment.sources.ensureModels = [&](KokoroAneVariant, const std::optional<fs::path>&,
                                               std::stop_token) {
            ++modelFetches;
            return c.models;
        };
        environment.sources.ensureVoicePack = [&](std::string_view voice, const fs::path& folder,
                                                  KokoroAneVariant, std::stop_token) {
            ++voiceReads;
            return folder / (std::string(voice) + ".bin");
        };
        auto unloaded = std::make_shared<KokoroAneModelStore>(std::nullopt, KokoroAneComputeUnits::cpuOnly(),
                                                              KokoroAneVariant::japanese,
                                                              KokoroAneVersion::legacy, environment);
        KokoroAneManager engine(KokoroAneVariant::japanese, std::nullopt, std::nullopt,
                                KokoroAneComputeUnits::cpuOnly(), unloaded);
        std::stop_source stop;
        stop.request_stop();
        EXPECT_THROW(engine.synthesizeDetailed(phonemes, c.voice, 1.0F, stop.get_token()),
                     platform::CancellationError);
        EXPECT_EQ(modelFetches, 0);
        EXPECT_EQ(voiceReads, 0);
        EXPECT_FALSE(unloaded->isLoaded());
    }
}

// The English front end with its downloads: the neural G2P models and vocabulary, and the lexicon, from
// the hub into the shared folder of the cache.
TEST_F(KokoroAneManagerEnglishTest, InitializeDownloadsTheLexiconAndG2PAndPhonemizesWithThem) {
    const std::string repository(remotePath(Repo::kokoro));
    const auto g2p = temp / "g2p";
    testing_support::tiny_g2p::placeOnnxEnglish(g2p, "plain");
    for (const auto& file : fs::recursive_directory_iterator(g2p)) {
        if (file.is_regular_file())
            hub.addFile(repository, fs::relative(file.path(), g2p).string(),
                        {testing_support::readFile(file.path())});
    }
    hub.addFile(repository, "us_lexicon_cache.json",
                {R"({"lower": {"ab": ["a", "ˈ", "b"]}, "caseSensitive": {"Cd": ["c", "d"]}})"});
    auto engine = manager();
    engine.initialize(std::set<std::string>{"af_slow"});
    const auto shared = temp / "cache" / "corvenna" / "Models" / "kokoro";
    EXPECT_TRUE(fs::exists(shared / "G2PEncoder.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(fs::exists(shared / "us_lexicon_cache.json"));
    const auto fetched = hub.seen("/" + repository + "/resolve/").size();
    EXPECT_GT(fetched, 3U);

    // "ab" and "Cd" from the lexicon, "cat" spelled by the G2P model.
    EXPECT_EQ(engine.phonemes("ab Cd cat"), "aˈb cd kæt");
    const auto result = engine.synthesizeDetailed("ab");
    EXPECT_EQ(result.phonemes, "aˈb");
    EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{0, 1, 28, 2, 0}));
    engine.initialize();
    EXPECT_EQ(hub.seen("/" + repository + "/resolve/").size(), fetched) << "nothing fetched twice";
}

TEST_F(KokoroAneManagerEnglishTest, TheFlapBecomesT) {
    auto engine = manager();
    engine.setEnglishCustomLexicon({{"water", "wˈɔɾəɹ"}});
    EXPECT_EQ(engine.phonemes("water"), "wˈɔTəɹ");
    engine.setEnglishCustomLexicon({{"water", "wˈɔtəɹ"}});
    EXPECT_EQ(engine.phonemes("water"), "wˈɔtəɹ");
}

// Mandarin managers over the English store: their initialize warms no front end, so nothing is downloaded.
TEST_F(KokoroAneManagerTest, InitializeWarnsOnlyOnTheFaultySystemBuilds) {
    struct Case {
        std::optional<KokoroAneOsVersion> os;
        bool warns;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {KokoroAneOsVersion{26, 4}, true},
        {KokoroAneOsVersion{26, 5}, true},
        {KokoroAneOsVersion{26, 6}, false},
        {KokoroAneOsVersion{27, 0}, false},
        {KokoroAneOsVersion{14, 0}, false},
    };
    for (const auto& c : cases) {
        testing_support::LogRecorder logs;
        KokoroAneManager engine(KokoroAneVariant::mandarin, std::nullopt, std::nullopt,
                                KokoroAneComputeUnits::defaultUnits(), store, KokoroAneVersion::legacy, c.os);
        engine.initialize();
        EXPECT_TRUE(engine.isAvailable());
        const auto warnings =
            logs.startingWith("KokoroAneManager", "This OS build has a known Apple BNNS bug");
        EXPECT_EQ(warnings.size(), c.warns ? 1U : 0U) << (c.os ? c.os->major * 100 + c.os->minor : 0);
    }
}

TEST_F(KokoroAneManagerTest, InitializePreloadsTheListedVoices) {
    auto engine = KokoroAneManager(KokoroAneVariant::mandarin, std::nullopt, std::nullopt,
                                   KokoroAneComputeUnits::defaultUnits(), store);
    engine.initialize(std::set<std::string>{"af_slow"});
    fs::remove(temp / "repo" / "af_slow.bin");
    EXPECT_EQ(*store->voicePack("af_slow"), kokoro::voicePack(2.0F)) << "kept from the preload";
    engine.cleanup();
    EXPECT_FALSE(engine.isAvailable());
    EXPECT_EQ(failureMessage([&] {
                  engine.initialize(std::set<std::string>{"af_heart", "af_slow"});
              }),
              "KokoroAne voice pack not found at " + (temp / "repo" / "af_slow.bin").string() + ".");
    EXPECT_TRUE(engine.isAvailable()) << "the models stay loaded";
}

TEST(KokoroAneManagerFrontEnds, JapanesePhonemeLikeInput) {
    struct Case {
        std::string text;
        bool phonemes;
    };
    const Case cases[] = {{"ko ɲ ˈtɕiwa", true}, {"abc 1", false}, {"", false},
                          {"こんにちは", false}, {"«ʔa»", true},   {"a—b", true}};
    for (const auto& c : cases)
        EXPECT_EQ(KokoroAneManager::looksLikeJapanesePhonemes(c.text), c.phonemes) << c.text;
}

TEST(KokoroAneManagerFrontEnds, PhonemesWithoutLettersAreRefused) {
    EXPECT_EQ(KokoroAneManager::nonEmpty("ˈa", "x"), "ˈa");
    EXPECT_EQ(failureMessage([] { KokoroAneManager::nonEmpty(" ... ", "¡¿!?"); }),
              "KokoroAne input processing failed: G2P produced no phonemes for '¡¿!?'.");
}

TEST(KokoroAneManagerFrontEnds, SpanishPunctuationOnlyFailsWithTheInput) {
    TempDir temp;
    testing_support::FakeModelHub hub;
    const auto serving = hub.start();
    testing_support::ScopedEnv registry("REGISTRY_URL", hub.url().c_str());
    testing_support::ScopedEnv cache("XDG_CACHE_HOME", temp.path().c_str());
    KokoroAneManager engine(KokoroAneVariant::spanish);
    EXPECT_EQ(failureMessage([&] { engine.phonemes("¡¿...?!"); }),
              "KokoroAne input processing failed: G2P produced no phonemes for '¡¿...?!'.");
    EXPECT_FALSE(engine.phonemes("hola").empty());
}

TEST(KokoroAneManagerFrontEnds, MandarinBopomofoPassesThroughAfterTheLoad) {
    TempDir temp;
    const auto repo = temp / "zh";
    fs::create_directories(repo);
    for (const auto& entry : fs::directory_iterator(kokoro::modelSet("legacy")))
        fs::copy(entry.path(), repo / entry.path().filename(), fs::copy_options::recursive);
    writeFile(repo / "vocab.json", kokoro::vocabJson());
    writeFile(repo / "zf_001.bin", kokoro::voicePack().binaryData());
    KokoroAneModelStore::Environment environment;
    environment.sources.ensureModels = [repo](KokoroAneVariant, const std::optional<fs::path>&,
                                              std::stop_token) { return repo; };
    environment.sources.ensureVoicePack = [](std::string_view voice, const fs::path& folder, KokoroAneVariant,
                                             std::stop_token) {
        return folder / (std::string(voice) + ".bin");
    };
    auto store = std::make_shared<KokoroAneModelStore>(std::nullopt, KokoroAneComputeUnits::defaultUnits(),
                                                       KokoroAneVariant::mandarin, KokoroAneVersion::legacy,
                                                       environment);
    KokoroAneManager engine(KokoroAneVariant::mandarin, std::nullopt, std::nullopt,
                            KokoroAneComputeUnits::defaultUnits(), store);
    const auto [normalized, phonemes] = engine.resolveFrontend("ㄋㄧˇ ㄏㄠˇ");
    EXPECT_FALSE(normalized);
    EXPECT_EQ(phonemes, "ㄋㄧˇ ㄏㄠˇ");
    EXPECT_TRUE(store->isLoaded());
}

} // namespace
} // namespace corvenna
