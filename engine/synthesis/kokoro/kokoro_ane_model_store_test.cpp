#include "engine/models/model_hub.h"
#include "engine/models/retry_policy.h"
#include "engine/synthesis/frontend/cjk/mandarin_g2p.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_constants.h"
#include "engine/synthesis/kokoro/kokoro_ane_model_store.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_assets.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_pipeline.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_voices.h"
#include "platform/http.h"
#include "platform/task.h"
#include "testing/cjk_test_data.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/kokoro_v3_repository.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_kokoro_models.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace kokoro = testing_support::kokoro;
using testing_support::failureMessage;
using testing_support::TempDir;
using testing_support::writeFile;

// A repository folder with the tiny stage models, the test vocabulary and the default voice.
fs::path legacyRepository(const fs::path& folder, bool withVoice = true) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(kokoro::modelSet("legacy")))
        fs::copy(entry.path(), folder / entry.path().filename(), fs::copy_options::recursive);
    writeFile(folder / "vocab.json", kokoro::vocabJson());
    if (withVoice)
        writeFile(folder / "af_heart.bin", kokoro::voicePack().binaryData());
    return folder;
}

// Sources over a prepared folder that count their calls; a gate can hold the model step.
struct CountingSources {
    fs::path repository;
    std::atomic<int> modelCalls = 0;
    std::atomic<int> voiceCalls = 0;
    std::function<void(std::stop_token)> duringModels = [](std::stop_token) {};

    KokoroAneModelStore::Environment environment() {
        KokoroAneModelStore::Environment environment;
        environment.sources.ensureModels = [this](KokoroAneVariant, const std::optional<fs::path>&,
                                                  std::stop_token stop) {
            ++modelCalls;
            duringModels(stop);
            return repository;
        };
        environment.sources.ensureVoicePack = [this](std::string_view voice, const fs::path& repo,
                                                     KokoroAneVariant, std::stop_token) {
            ++voiceCalls;
            const auto file = repo / (std::string(voice) + ".bin");
            if (!fs::exists(file))
                throw KokoroAneError::voicePackMissing(file);
            return file;
        };
        return environment;
    }
};

KokoroAneModelStore legacyStore(CountingSources& sources,
                                KokoroAneVariant variant = KokoroAneVariant::english,
                                KokoroAneComputeUnits units = KokoroAneComputeUnits::defaultUnits()) {
    return KokoroAneModelStore(std::nullopt, units, variant, KokoroAneVersion::legacy, sources.environment());
}

TEST(KokoroAneModelStore, EightThreadsShareOneLoad) {
    TempDir temp;
    CountingSources sources{legacyRepository(temp / "repo")};
    std::latch started(8);
    sources.duringModels = [&](std::stop_token) { started.wait(); };
    auto store = legacyStore(sources);
    std::vector<std::jthread> threads;
    std::atomic<int> failures = 0;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            started.count_down();
            try {
                store.loadIfNeeded();
            } catch (...) {
                ++failures;
            }
        });
    }
    threads.clear();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(sources.modelCalls, 1);
    EXPECT_EQ(sources.voiceCalls, 1);
    EXPECT_TRUE(store.isLoaded());
    for (const auto stage : allKokoroAneStages)
        EXPECT_NE(store.model(stage), nullptr);
}

TEST(KokoroAneModelStore, AFailedLoadReachesEveryWaiterAndTheNextCallLoadsAgain) {
    TempDir temp;
    CountingSources sources{legacyRepository(temp / "repo")};
    std::atomic<bool> fail = true;
    std::latch entered(1);
    std::mutex gateMutex;
    std::condition_variable gate;
    bool open = false;
    sources.duringModels = [&](std::stop_token) {
        if (sources.modelCalls == 1)
            entered.count_down();
        std::unique_lock lock(gateMutex);
        gate.wait(lock, [&] { return open; });
        if (fail)
            throw KokoroAneError::downloadFailed("hub unreachable");
    };
    auto store = legacyStore(sources);
    std::string first;
    std::string second;
    std::jthread a([&] { first = failureMessage([&] { store.loadIfNeeded(); }); });
    entered.wait();
    std::jthread b([&] { second = failureMessage([&] { store.loadIfNeeded(); }); });
    {
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gate.notify_all();
    a.join();
    b.join();
    EXPECT_EQ(first, "KokoroAne download failed: hub unreachable");
    EXPECT_EQ(second, first);
    EXPECT_FALSE(store.isLoaded());

    fail = false;
    const int before = sources.modelCalls;
    store.loadIfNeeded();
    EXPECT_EQ(sources.modelCalls, before + 1);
    EXPECT_TRUE(store.isLoaded());
}

TEST(KokoroAneModelStore, CleanupStopsALoadWaitingForItsDownload) {
    TempDir temp;
    CountingSources sources{legacyRepository(temp / "repo")};
    std::latch entered(1);
    std::atomic<bool> block = true;
    sources.duringModels = [&](std::stop_token stop) {
        if (!block)
            return;
        entered.count_down();
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        throw platform::HttpError(platform::HttpErrorKind::cancelled, "transfer aborted");
    };
    auto store = legacyStore(sources);
    std::exception_ptr error;
    std::jthread loader([&] {
        try {
            store.loadIfNeeded();
        } catch (...) {
            error = std::current_exception();
        }
    });
    entered.wait();
    store.cleanup();
    loader.join();
    ASSERT_TRUE(error);
    EXPECT_TRUE(platform::isCancellation(error));
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(failureMessage([&] { store.vocabulary(); }),
              "KokoroAne model 'vocab.json' not loaded. Call initialize() first.");

    block = false;
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
}

TEST(KokoroAneModelStore, AMissingNoiseBundleStoresNoStage) {
    TempDir temp;
    CountingSources sources{legacyRepository(temp / "repo")};
    fs::remove_all(sources.repository / "KokoroNoise_v2.mlmodelc");
    auto store = legacyStore(sources);
    EXPECT_EQ(failureMessage([&] { store.loadIfNeeded(); }),
              "KokoroAne model 'KokoroNoise_v2.mlmodelc' not loaded. Call initialize() first.");
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(failureMessage([&] { store.model(KokoroAneStage::albert); }),
              "KokoroAne model 'KokoroAlbert.mlmodelc' not loaded. Call initialize() first.");
}

TEST(KokoroAneModelStore, ADefaultVoiceThatFailsLeavesTheModelsLoaded) {
    TempDir temp;
    CountingSources sources{legacyRepository(temp / "repo", false)};
    auto store = legacyStore(sources);
    EXPECT_NE(failureMessage([&] { store.loadIfNeeded(); }), "");
    EXPECT_TRUE(store.isLoaded());
    const int calls = sources.modelCalls;
    store.loadIfNeeded();
    EXPECT_EQ(sources.modelCalls, calls);
}

TEST(KokoroAneModelStore, EachStageGetsItsOwnUnitsAndLowPrecisionAccumulation) {
    TempDir temp;
    CountingSources sources{legacyRepository(temp / "repo")};
    const auto units = KokoroAneComputeUnits::aneTailCpu();
    auto store = legacyStore(sources, KokoroAneVariant::english, units);
    store.loadIfNeeded();
    for (const auto stage : allKokoroAneStages) {
        const auto& configuration = store.model(stage)->configuration();
        EXPECT_EQ(configuration.computeUnits, units.forStage(stage)) << bundleName(stage);
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
}

TEST(KokoroAneModelStore, VoicePacksAreReadOnceAndNeedALoadedStore) {
    TempDir temp;
    CountingSources sources{legacyRepository(temp / "repo")};
    auto store = legacyStore(sources);
    EXPECT_EQ(failureMessage([&] { store.voicePack("af_heart"); }),
              "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
    store.loadIfNeeded();
    const int calls = sources.voiceCalls;
    const auto first = store.voicePack("af_heart");
    const auto second = store.voicePack("af_heart");
    EXPECT_EQ(sources.voiceCalls, calls);
    EXPECT_EQ(first, second);
    EXPECT_EQ(*first, kokoro::voicePack());
}

TEST(KokoroAneModelStore, NewerGenerationChecksSystemVariantAndUnitsBeforeAnyDownload) {
    struct Case {
        KokoroAneVariant variant;
        KokoroAneComputeUnits units;
        std::optional<KokoroAneOsVersion> os;
        std::string error;
    };
    const std::string units =
        "KokoroAne input processing failed: ANE-v3 uses its validated hybrid ANE/GPU routing; use "
        "default compute units";
    const std::string reached = "KokoroAne download failed: reached the asset step";
    const Case cases[] = {
        {KokoroAneVariant::english, KokoroAneComputeUnits::cpuOnly(), std::nullopt, units},
        {KokoroAneVariant::english, KokoroAneComputeUnits::aneTailGpu(), std::nullopt, reached},
        {KokoroAneVariant::english, KokoroAneComputeUnits::aneTailGpu(), KokoroAneOsVersion{27, 0}, reached},
        {KokoroAneVariant::english, KokoroAneComputeUnits::aneTailCpu(), std::nullopt, units},
        {KokoroAneVariant::english, KokoroAneComputeUnits::aneTailCpu(), KokoroAneOsVersion{26, 6}, units},
        {KokoroAneVariant::english, KokoroAneComputeUnits::aneTailCpu(), KokoroAneOsVersion{27, 0}, reached},
        {KokoroAneVariant::english, KokoroAneComputeUnits::aneTailGpu(), KokoroAneOsVersion{14, 0},
         "KokoroAne input processing failed: ANE-v3 requires macOS 15 / iOS 18 or newer"},
        {KokoroAneVariant::spanish, KokoroAneComputeUnits::aneTailGpu(), std::nullopt,
         "KokoroAne input processing failed: ANE-v3 currently supports English, Japanese and Mandarin"},
    };
    for (const auto& c : cases) {
        KokoroAneModelStore::Environment environment;
        environment.osVersion = c.os;
        environment.sources.ensureV3Assets = [](KokoroAneVariant, const std::optional<fs::path>&,
                                                std::stop_token) -> fs::path {
            throw KokoroAneError::downloadFailed("reached the asset step");
        };
        KokoroAneModelStore store(std::nullopt, c.units, c.variant, KokoroAneVersion::v3, environment);
        EXPECT_EQ(failureMessage([&] { store.loadIfNeeded(); }), c.error);
    }
}

// The tiny newer set laid out as an asset folder.
fs::path v3Assets(const fs::path& root) {
    fs::create_directories(root);
    for (const auto* folder : {"base", "fast", "decoder"})
        fs::copy(kokoro::modelSet("v3") / folder, root / folder, fs::copy_options::recursive);
    writeFile(root / "vocab.json", kokoro::vocabJson());
    fs::create_directories(root / "voices");
    writeFile(root / "voices" / "af_heart.bin", kokoro::voicePack().binaryData());
    return root;
}

TEST(KokoroAneModelStore, NewerGenerationLoadsAndSynthesises) {
    TempDir temp;
    const auto root = v3Assets(temp / "assets");
    KokoroAneModelStore::Environment environment;
    environment.sources.ensureV3Assets = [&](KokoroAneVariant, const std::optional<fs::path>&,
                                             std::stop_token) { return root; };
    environment.sources.ensureV3Voice = [](std::string_view voice, KokoroAneVariant, const fs::path& assets,
                                           std::stop_token) {
        return assets / "voices" / (std::string(voice) + ".bin");
    };
    KokoroAneModelStore store(std::nullopt, KokoroAneComputeUnits::aneTailGpu(), KokoroAneVariant::english,
                              KokoroAneVersion::v3, environment);
    EXPECT_EQ(failureMessage([&] { store.synthesizeV3({}, {}, {}, 1.0F); }),
              "KokoroAne model 'ANE-v3' not loaded. Call initialize() first.");
    store.loadIfNeeded();
    ASSERT_TRUE(store.isLoaded());
    const std::vector<std::int32_t> ids{0, 1, 2, 3, 0};
    const auto pack = store.voicePack("af_heart");
    const auto [styleS, styleTimbre] = pack->slice(3);
    const auto result = store.synthesizeV3(ids, styleS, styleTimbre, 1.0F);
    const auto frames = kokoro::durations(ids);
    EXPECT_EQ(result.predictedDurations, frames);
    EXPECT_EQ(result.encoderTokens, 5);
    EXPECT_EQ(result.sampleRate, 24000);
    const auto expected = kokoro::rendering(ids, frames, kokoro::amplitude(3));
    ASSERT_EQ(result.samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i += 97)
        ASSERT_NEAR(result.samples[i], expected[i], 1e-3) << i;
}

TEST(KokoroAneModelStore, NewerGenerationDownloadsItsVerifiedAssetsFromTheHub) {
    testing_support::ModelHubTestEnvironment environment;
    const auto publication = kokoro::publishV3(environment.hub, KokoroAneVariant::mandarin);
    environment.hub.addFile(std::string(KokoroAneV3Assets::repositoryId()), "zh/voices/zm_010.bin",
                            {kokoro::voicePack(2.0F).binaryData()}, publication.pins.baseRevision);
    environment.startHub();
    KokoroAneModelStore::Environment storeEnvironment;
    storeEnvironment.sources.ensureV3Assets =
        [&](KokoroAneVariant variant, const std::optional<fs::path>& directory, std::stop_token stop) {
            return KokoroAneV3Assets::ensure(variant, directory, std::move(stop), publication.pins);
        };
    storeEnvironment.sources.ensureV3Voice = [&](std::string_view voice, KokoroAneVariant variant,
                                                 const fs::path& root, std::stop_token stop) {
        return KokoroAneV3Assets::ensureVoice(voice, variant, root, std::move(stop), publication.pins);
    };
    const auto models = environment.temp / "models";
    KokoroAneModelStore store(models, KokoroAneComputeUnits::aneTailGpu(), KokoroAneVariant::mandarin,
                              KokoroAneVersion::v3, storeEnvironment);
    store.loadIfNeeded();
    ASSERT_TRUE(store.isLoaded());
    EXPECT_EQ(store.vocabulary().map(), kokoro::vocab().map());
    EXPECT_EQ(*store.voicePack("zf_001"), kokoro::voicePack());
    EXPECT_EQ(*store.voicePack("zm_010"), kokoro::voicePack(2.0F));
    EXPECT_EQ(failureMessage([&] { store.voicePack("af_heart"); }),
              "KokoroAne voice pack is invalid: Voice 'af_heart' does not belong to mandarin");
    const std::vector<std::int32_t> ids{0, 4, 5, 0};
    const auto [styleS, styleTimbre] = store.voicePack("zf_001")->slice(2);
    const auto result = store.synthesizeV3(ids, styleS, styleTimbre, 1.0F);
    EXPECT_EQ(result.predictedDurations, kokoro::durations(ids));
    EXPECT_TRUE(
        fs::exists(KokoroAneV3Assets::cacheDirectory(KokoroAneVariant::mandarin, models, publication.pins) /
                   "manifest.json"));
}

TEST(KokoroAneModelStore, NewerGenerationDefaultsReachTheHubDownloads) {
    testing_support::ModelHubTestEnvironment environment;
    environment.startHub();
    ModelHub::setOfflineMode(true);
    KokoroAneModelStore store(environment.temp / "models", KokoroAneComputeUnits::aneTailGpu(),
                              KokoroAneVariant::english, KokoroAneVersion::v3);
    const auto message = failureMessage([&] { store.loadIfNeeded(); });
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(message, "Corvenna offline mode: fetchFile(Kokoro ANE-v3 ANE-v3/manifest.json) blocked");
    EXPECT_TRUE(environment.hub.seen().empty());
}

TEST(KokoroAneModelStore, NewerGenerationTimingsByName) {
    const auto timings = KokoroAneModelStore::stageTimings({{"Albert_32", 10},
                                                            {"Albert_64", 20},
                                                            {"Decoder_120", 50},
                                                            {"NativeSource", 3},
                                                            {"SourceGenerator", 4}});
    KokoroAneStageTimings expected;
    expected.albert = 30;
    expected.decoder = 50;
    expected.nativeSource = 3;
    expected.generator = 4;
    EXPECT_EQ(timings, expected);
}

TEST(KokoroAneModelStoreFrontEnds, LanguageChecksComeFirst) {
    CountingSources sources;
    auto japanese = legacyStore(sources, KokoroAneVariant::japanese);
    EXPECT_EQ(failureMessage([&] { japanese.mandarinG2PPipeline(); }),
              "KokoroAne input processing failed: Mandarin G2P requested on a non-mandarin store");
    EXPECT_EQ(failureMessage([&] { japanese.frenchG2PPipeline(); }),
              "KokoroAne input processing failed: French G2P requested on a non-french store");
    auto mandarin = legacyStore(sources, KokoroAneVariant::mandarin);
    EXPECT_EQ(failureMessage([&] { mandarin.japaneseG2PPipeline(); }),
              "KokoroAne input processing failed: Japanese G2P requested on a non-japanese store");
    EXPECT_EQ(failureMessage([&] { mandarin.mandarinG2PPipeline(); }),
              "KokoroAne model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first.");
}

// A hub on 127.0.0.1 that answers 404 for what it lacks, with the cache folder in a fresh temp folder.
class KokoroAneStoreHubTest : public ::testing::Test {
protected:
    KokoroAneStoreHubTest() {
        serving_ = hub.start();
        registry.emplace("REGISTRY_URL", hub.url().c_str());
        cache.emplace("XDG_CACHE_HOME", temp.path().c_str());
    }

    TempDir temp;
    testing_support::FakeModelHub hub;
    std::optional<testing_support::ScopedEnv> registry;
    std::optional<testing_support::ScopedEnv> cache;
    testing_support::LocalHttpServer::Serving serving_; // last: stops serving before the data goes
};

TEST_F(KokoroAneStoreHubTest, MandarinFrontEndWithoutSegmenterOrPolyphoneModel) {
    CountingSources sources{temp / "models" / "zh"};
    fs::create_directories(sources.repository / "g2p");
    for (const auto* name : {"pinyin_single.bin", "pinyin_phrases.bin"})
        fs::copy(testing_support::cjkTestData("jieba") / name, sources.repository / "g2p" / name);
    fs::create_directories(sources.repository / "voices");
    legacyRepository(sources.repository, false);
    writeFile(sources.repository / "zf_001.bin", kokoro::voicePack().binaryData());
    auto store = legacyStore(sources, KokoroAneVariant::mandarin);
    store.loadIfNeeded();
    testing_support::LogRecorder logs;
    const auto g2p = store.mandarinG2PPipeline();
    ASSERT_NE(g2p, nullptr);
    EXPECT_EQ(store.mandarinG2PPipeline(), g2p);
    const auto lines = logs.messages("KokoroAneModelStore");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("Loaded Mandarin G2P (phrases=")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(", jieba=false, g2pw=off)")) << lines.back();
    EXPECT_FALSE(g2p->phonemize("你好").empty());

    const auto lexicon = MandarinCustomLexicon::parse("你好 ni3 hao3\n");
    store.setMandarinCustomLexicon(lexicon);
    EXPECT_EQ(store.mandarinG2PPipeline()->customLexicon(), lexicon);
    store.cleanup();
    store.loadIfNeeded();
    EXPECT_EQ(store.mandarinG2PPipeline()->customLexicon(), lexicon);
}

TEST_F(KokoroAneStoreHubTest, MandarinFrontEndWithACorruptEmissionTable) {
    CountingSources sources{temp / "models" / "zh"};
    legacyRepository(sources.repository, false);
    writeFile(sources.repository / "zf_001.bin", kokoro::voicePack().binaryData());
    fs::create_directories(sources.repository / "g2p");
    for (const auto* name :
         {"pinyin_single.bin", "pinyin_phrases.bin", "jieba_hmm_start.bin", "jieba_hmm_trans.bin"})
        fs::copy(testing_support::cjkTestData("jieba") / name, sources.repository / "g2p" / name);
    writeFile(sources.repository / "g2p" / "jieba_hmm_emit.bin", "broken");
    auto store = legacyStore(sources, KokoroAneVariant::mandarin);
    store.loadIfNeeded();
    testing_support::LogRecorder logs;
    store.mandarinG2PPipeline();
    const auto lines = logs.messages("KokoroAneModelStore");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Jieba HMM tables failed to parse (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("); HMM segmentation disabled.")) << lines[0];
    EXPECT_TRUE(lines.back().ends_with(", jieba=false, g2pw=off)")) << lines.back();
}

TEST_F(KokoroAneStoreHubTest, AStoppedMandarinFrontEndIsNotKeptWithoutItsSegmenter) {
    CountingSources sources{temp / "models" / "zh"};
    legacyRepository(sources.repository, false);
    writeFile(sources.repository / "zf_001.bin", kokoro::voicePack().binaryData());
    fs::create_directories(sources.repository / "g2p");
    for (const auto* name : {"pinyin_single.bin", "pinyin_phrases.bin"})
        fs::copy(testing_support::cjkTestData("jieba") / name, sources.repository / "g2p" / name);
    for (const auto* name : {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"}) {
        hub.addFile(std::string(remotePath(Repo::kokoro)), KokoroAneConstants::g2pRemoteSubdir() + "/" + name,
                    {testing_support::readFile(testing_support::cjkTestData("jieba") / name)});
    }
    auto store = legacyStore(sources, KokoroAneVariant::mandarin);
    store.loadIfNeeded();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(RetryPolicy::isCancellation(
        testing_support::failureOf([&] { store.mandarinG2PPipeline(stop.get_token()); })));
    testing_support::LogRecorder logs;
    store.mandarinG2PPipeline();
    const auto lines = logs.messages("KokoroAneModelStore");
    ASSERT_FALSE(lines.empty()) << "a front end was kept from the stopped call";
    EXPECT_TRUE(lines.back().ends_with(", jieba=true, g2pw=off)")) << lines.back();
}

TEST_F(KokoroAneStoreHubTest, JapaneseFrontEndBuildsBeforeTheModelsLoad) {
    const auto root = temp / "models";
    const auto folder = root / folderName(Repo::kokoroAneJa) / "g2p";
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(testing_support::cjkTestData("ipadic")))
        fs::copy(entry.path(), folder / entry.path().filename());
    KokoroAneModelStore store(root, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::japanese,
                              KokoroAneVersion::legacy);
    const auto g2p = store.japaneseG2PPipeline();
    ASSERT_NE(g2p, nullptr);
    EXPECT_EQ(store.japaneseG2PPipeline(), g2p);
    EXPECT_TRUE(hub.seen().empty());
}

TEST_F(KokoroAneStoreHubTest, SpanishLexiconUnreachableWaitsFiveMinutes) {
    auto now = KokoroAneModelStore::Clock::time_point{};
    KokoroAneModelStore::Environment environment;
    environment.now = [&] { return now; };
    KokoroAneModelStore store(std::nullopt, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::spanish,
                              KokoroAneVersion::legacy, environment);
    testing_support::LogRecorder logs;
    EXPECT_TRUE(store.spanishLexicon().lower.empty());
    EXPECT_EQ(hub.seen().size(), 1u);
    ASSERT_EQ(logs.messages("KokoroAneModelStore").size(), 1u);
    EXPECT_TRUE(logs.messages("KokoroAneModelStore")[0].starts_with("Spanish lexicon unavailable ("));

    now += std::chrono::seconds(299);
    EXPECT_TRUE(store.spanishLexicon().lower.empty());
    EXPECT_EQ(hub.seen().size(), 1u);
    EXPECT_EQ(logs.messages("KokoroAneModelStore").size(), 1u);

    hub.addFile(std::string(remotePath(Repo::kokoro)), "es_lexicon_cache.json",
                {R"({"lower": {"hola": ["o", "l", "a"]}})"});
    now += std::chrono::seconds(1);
    EXPECT_EQ(store.spanishLexicon().lower.size(), 1u);
    EXPECT_EQ(hub.seen().size(), 2u);
    EXPECT_EQ(logs.messages("KokoroAneModelStore").back(), "Loaded Spanish lexicon (1 exceptions)");
}

TEST_F(KokoroAneStoreHubTest, AStoppedSpanishLexiconFetchDelaysNoLaterOne) {
    hub.addFile(std::string(remotePath(Repo::kokoro)), "es_lexicon_cache.json",
                {R"({"lower": {"hola": ["o", "l", "a"]}})"});
    KokoroAneModelStore store(std::nullopt, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::spanish,
                              KokoroAneVersion::legacy);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(RetryPolicy::isCancellation(
        testing_support::failureOf([&] { store.spanishLexicon(stop.get_token()); })));
    EXPECT_EQ(store.spanishLexicon().lower.size(), 1u);
}

} // namespace
} // namespace corvenna
