#include "engine/asr/multilingual/shared_nemotron_multilingual_models.h"
#include "engine/asr/multilingual/streaming_nemotron_multilingual_asr_manager.h"
#include "engine/foundation/asr_error.h"
#include "engine/models/model_hub.h"
#include "engine/models/repo.h"
#include "platform/json.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/streaming_tone_script.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>
#include <thread>

namespace corvenna {
namespace {

using testing_support::StreamingToneScript;
using testing_support::toneText;
using Manager = StreamingNemotronMultilingualAsrManager;

constexpr const char* kCategory = "NemotronMultilingualStreaming";
constexpr const char* kRepo = "Harrowmere/nemotron-streaming-multilingual-coreml";

std::filesystem::path setFolder() {
    return testing_support::onnxTestModel("multilingual_decoding");
}

const std::vector<std::string> kAllModels{"encoder",
                                          "decoder",
                                          "joint",
                                          "decoder_joint",
                                          "decoder_joint_argmax",
                                          "decoder_joint_noencproj",
                                          "joint_noencproj_batched"};

// A variant folder of the tiny set with these models; "<set model>=<name>" copies a set model under another
// name ("stateful_encoder=encoder"), "<stem>.mlpackage" copies the set's model as a package.
std::filesystem::path variantFolder(const std::filesystem::path& folder,
                                    const std::vector<std::string>& models) {
    std::filesystem::create_directories(folder);
    for (const auto* file : {"metadata.json", "tokenizer.json"})
        std::filesystem::copy(setFolder() / file, folder / file);
    for (const auto& model : models) {
        const auto equals = model.find('=');
        auto source = model.substr(0, equals);
        auto target = equals == std::string::npos ? model : model.substr(equals + 1);
        std::string extension = ".mlmodelc";
        if (target.ends_with(".mlpackage")) {
            extension = ".mlpackage";
            target.resize(target.size() - extension.size());
            source = target;
        }
        std::filesystem::copy(setFolder() / (source + ".mlmodelc"), folder / (target + extension),
                              std::filesystem::copy_options::recursive);
    }
    return folder;
}

platform::neural::ModelConfiguration tinyConfiguration() {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    configuration.threadCount = 1;
    return configuration;
}

std::unique_ptr<Manager> stream(const SharedNemotronMultilingualModels& set) {
    auto manager = std::make_unique<Manager>(std::nullopt, MultilingualChunkLoopSettings{});
    manager->loadFromShared(set);
    return manager;
}

// Noise, then the codes from `first` on with a silent frame between, in `chunks` chunks.
StreamingToneScript sentenceScript(int tokens, int first, std::int64_t chunks) {
    StreamingToneScript script(chunks * 14);
    std::vector<int> codes;
    for (int i = 0; i < tokens; ++i)
        codes.push_back(first + i % 10);
    script.sentence(25, codes);
    return script;
}

std::string decodeAll(Manager& manager, std::span<const float> samples) {
    for (std::size_t at = 0; at < samples.size(); at += 4000)
        manager.process(samples.subspan(at, std::min<std::size_t>(4000, samples.size() - at)));
    return manager.finish();
}

class SharedMultilingualModelsTest : public ::testing::Test {
protected:
    testing_support::TempDir dir_;
};

TEST(SharedMultilingualModels, LanguageFamiliesAndVariantFolders) {
    for (const auto* code : {"en", "EN-us", "english", "deu", "fr", "es_ES", "it", "pt-BR", "de"})
        EXPECT_EQ(Manager::languageDirectory(code), "latin") << code;
    for (const auto* code : {"zh", "ja", "e", "", "nl", " en"})
        EXPECT_EQ(Manager::languageDirectory(code), "multilingual") << code;
}

TEST_F(SharedMultilingualModelsTest, ASecondBlankEntryIsTheKnownVocabularyDefect) {
    const auto metadata = dir_ / "metadata.json";
    testing_support::writeFile(metadata, R"({"vocab_size": 13087})"); // blank 13087
    struct Case {
        const char* name;
        const char* tokenizer;
        bool corrupt;
    };
    const std::vector<Case> cases{
        {"blank at its id", R"({"0": "a", "13087": "<blank>"})", false},
        {"blank also at 0", R"({"0": "<blank>", "13087": "<blank>"})", true},
        {"only at another id", R"({"5": "<blank>"})", true},
        {"a negative key", R"({"-3": "<blank>"})", true},
        {"a plus sign", R"({"+13087": "<blank>"})", false},
        {"a plus sign elsewhere", R"({"+12": "<blank>"})", true},
        {"not a number", R"({"blank": "<blank>", "1x": "<blank>", "": "<blank>", "+": "<blank>"})", false},
        {"beyond 64 bits", R"({"99999999999999999999": "<blank>"})", false},
        {"a value that is not a string", R"({"0": "<blank>", "1": 1})", false},
        {"an array", R"(["<blank>", "<blank>"])", false},
        {"not JSON", "{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::writeFile(dir_ / "tokenizer.json", c.tokenizer);
        EXPECT_EQ(Manager::tokenizerHasCorruptBlankEntry(dir_ / "tokenizer.json", metadata), c.corrupt);
    }
    testing_support::writeFile(dir_ / "tokenizer.json", R"({"0": "<blank>"})");
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(dir_ / "tokenizer.json", dir_ / "missing.json"));
    testing_support::writeFile(dir_ / "broken.json", "[1]");
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(dir_ / "tokenizer.json", dir_ / "broken.json"));
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(dir_ / "missing.json", metadata));
}

TEST_F(SharedMultilingualModelsTest, TheDecodeModelsOfTheFolderDecideTheSet) {
    const std::string noPath =
        ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc.";
    const std::string smartSpec = "Smart-spec asset joint_noencproj_batched present but bare decoder/joint "
                                  "missing \u2014 K=4 needs both. "
                                  "Either add them or remove the smart-spec asset.";
    const std::string lean = "Lean B1 ship: bare decoder/joint omitted; using fused decode path only.";
    struct Case {
        const char* name;
        std::vector<std::string> models;
        std::string loaded;               // the set's models, in field order, by initial: e d j J A N B
        std::optional<std::string> error; // after the folder's path
        bool leanMessage = false;
    };
    const std::vector<Case> cases{
        {"everything", kAllModels, "edjAB", std::nullopt, false},
        {"argmax with decoder_joint",
         {"encoder", "decoder_joint_argmax", "decoder_joint"},
         "eA",
         std::nullopt,
         true},
        {"noencproj with decoder_joint",
         {"encoder", "decoder_joint_noencproj", "decoder_joint"},
         "eN",
         std::nullopt,
         true},
        {"decoder_joint only", {"encoder", "decoder_joint"}, "eJ", std::nullopt, true},
        {"fused and the decoder", {"encoder", "decoder_joint", "decoder"}, "edJ", std::nullopt, false},
        {"bare pair", {"encoder", "decoder", "joint"}, "edj", std::nullopt, false},
        {"decoder alone", {"encoder", "decoder"}, "", noPath, false},
        {"joint alone", {"encoder", "joint"}, "", noPath, false},
        {"encoder alone", {"encoder"}, "", noPath, false},
        {"batched joint with the bare pair",
         {"encoder", "decoder", "joint", "joint_noencproj_batched"},
         "edjB",
         std::nullopt,
         false},
        {"batched joint beside a fused path",
         {"encoder", "decoder_joint", "joint_noencproj_batched"},
         "",
         smartSpec,
         false},
        {"batched joint with the decoder only",
         {"encoder", "decoder_joint", "decoder", "joint_noencproj_batched"},
         "",
         smartSpec,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = variantFolder(dir_ / c.name, c.models);
        testing_support::LogRecorder log;
        try {
            const auto set = Manager::preloadShared(folder, tinyConfiguration());
            EXPECT_FALSE(c.error);
            std::string loaded;
            for (const auto& [model, initial] :
                 std::vector<std::pair<std::shared_ptr<platform::neural::Model>, char>>{
                     {set.encoder, 'e'},
                     {set.decoder, 'd'},
                     {set.joint, 'j'},
                     {set.decoderJoint, 'J'},
                     {set.decoderJointArgmax, 'A'},
                     {set.decoderJointNoEncProj, 'N'},
                     {set.jointNoEncProjBatched, 'B'}}) {
                if (model)
                    loaded += initial;
            }
            EXPECT_EQ(loaded, c.loaded);
            EXPECT_FALSE(set.encoderIsStateful);
            EXPECT_EQ(set.config.chunkMs, 1120);
            EXPECT_EQ(set.tokenizer->langTagTokenId("fr"), 31);
            EXPECT_EQ(set.mlConfiguration.threadCount, 1);
            EXPECT_EQ(log.contains(kCategory, lean), c.leanMessage);
            EXPECT_TRUE(
                log.contains(kCategory, "Shared models preload complete \u2014 ready for N consumers"));
        } catch (const ASRError& error) {
            ASSERT_TRUE(c.error) << error.what();
            if (*c.error == smartSpec)
                EXPECT_EQ(error.detail(), smartSpec);
            else
                EXPECT_EQ(error.detail(), "No decode path in " + folder.string() + *c.error);
        }
    }
}

TEST_F(SharedMultilingualModelsTest, WhatThePreloadSays) {
    const auto folder = variantFolder(
        dir_ / "set", {"encoder", "decoder_joint_argmax", "decoder_joint", "decoder.mlpackage", "joint"});
    testing_support::LogRecorder log;
    testing_support::ScopedEnv batched("CORVENNA_JOINT_BATCHED_CU", "cpu");
    const auto set = Manager::preloadShared(folder, tinyConfiguration());
    EXPECT_EQ(log.messages(kCategory),
              (std::vector<std::string>{
                  "Preloading shared Nemotron multilingual models from " + folder.string() + "...",
                  "Loaded multilingual config: 1120ms chunks, vocab=1024, 3 prompts",
                  "Compiled + loaded shared decoder.mlpackage", "Loaded shared joint.mlmodelc",
                  "Loaded shared decoder_joint_argmax.mlmodelc",
                  "CORVENNA_JOINT_BATCHED_CU=CPU \u2192 MLComputeUnits.0",
                  "Shared models preload complete \u2014 ready for N consumers"}));
    // A package is compiled for each preload; nothing is kept beside it.
    EXPECT_FALSE(std::filesystem::exists(folder / "decoder.mlmodelc"));
    EXPECT_TRUE(set.decoder);
}

TEST_F(SharedMultilingualModelsTest, MissingFilesAreClearErrors) {
    const auto folder = variantFolder(dir_ / "set", {"decoder", "joint"});
    try {
        Manager::preloadShared(folder, tinyConfiguration());
        FAIL() << "preloaded without an encoder";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.detail(),
                  "Neither encoder.mlmodelc nor encoder.mlpackage found in " + folder.string());
    }
    std::filesystem::remove(folder / "metadata.json");
    try {
        Manager::preloadShared(folder, tinyConfiguration());
        FAIL() << "preloaded without metadata";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.detail(), "metadata.json not found at " + (folder / "metadata.json").string() + ".");
    }
    // Metadata the streams could not use is refused before any model loads.
    testing_support::writeFile(folder / "metadata.json", R"({"chunk_mel_frames": 0})");
    EXPECT_THROW(Manager::preloadShared(folder, tinyConfiguration()), ASRError);
    const auto noVocabulary = variantFolder(dir_ / "no-vocabulary", {"encoder", "decoder_joint"});
    std::filesystem::remove(noVocabulary / "tokenizer.json");
    EXPECT_THROW(Manager::preloadShared(noVocabulary, tinyConfiguration()), std::exception);
    // A present model that does not load ends the preload with the runtime's error.
    const auto unreadable = variantFolder(dir_ / "unreadable", {"encoder", "decoder_joint"});
    std::filesystem::create_directories(unreadable / "joint.mlmodelc");
    EXPECT_THROW(Manager::preloadShared(unreadable, tinyConfiguration()), platform::neural::NoRuntimeError);
    // A set that did not come from a preload gives no stream.
    Manager manager(std::nullopt, MultilingualChunkLoopSettings{});
    EXPECT_THROW(manager.loadFromShared({}), ASRError);
    EXPECT_THROW(manager.process(std::vector<float>(112 * 160, 0.0f)), ASRError);
}

TEST_F(SharedMultilingualModelsTest, AStreamTakesTheSetsSettingsAndKeepsItsFolder) {
    const auto set = Manager::preloadShared(variantFolder(dir_ / "set", kAllModels), tinyConfiguration());
    testing_support::LogRecorder log;
    platform::neural::ModelConfiguration own;
    own.computeUnits = platform::neural::ComputeUnits::all;
    Manager manager(own, MultilingualChunkLoopSettings{});
    manager.loadFromShared(set);
    EXPECT_EQ(manager.mlConfiguration().computeUnits, platform::neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(manager.config().chunkMs, 1120);
    EXPECT_EQ(manager.promptId(), 0);
    EXPECT_EQ(manager.modelDirectory(), std::nullopt);
    EXPECT_EQ(log.messages(kCategory),
              std::vector<std::string>{
                  "Nemotron multilingual manager initialized from shared models (1120ms chunks)."});
    const auto script = sentenceScript(12, 14, 4);
    EXPECT_EQ(decodeAll(manager, script.samples()), toneText(script.expectedTokens));
}

TEST_F(SharedMultilingualModelsTest, TwoStreamsOfOneSetOnTwoThreadsMatchTheirSerialRuns) {
    for (const auto* encoder : {"encoder", "stateful_encoder=encoder"}) {
        SCOPED_TRACE(encoder);
        testing_support::TempDir dir;
        auto models = kAllModels;
        models.front() = encoder;
        const auto set = Manager::preloadShared(variantFolder(dir / "set", models), tinyConfiguration());
        EXPECT_EQ(set.encoderIsStateful, std::string(encoder) != "encoder");
        const auto first = sentenceScript(40, 14, 10);
        const auto second = sentenceScript(36, 18, 10);
        const auto run = [&](const StreamingToneScript& script, bool french) {
            auto manager = stream(set);
            if (french)
                manager->setLanguage("fr"); // prompt 2: every token 2 higher
            return decodeAll(*manager, script.samples());
        };
        const auto serialFirst = run(first, false);
        const auto serialSecond = run(second, true);
        EXPECT_EQ(serialFirst, toneText(first.expectedTokens));
        std::vector<std::int64_t> shifted;
        for (const auto token : second.expectedTokens)
            shifted.push_back(token + 2);
        EXPECT_EQ(serialSecond, toneText(shifted));
        for (int round = 0; round < 3; ++round) {
            std::string parallelFirst;
            std::string parallelSecond;
            {
                std::jthread a([&] { parallelFirst = run(first, false); });
                std::jthread b([&] { parallelSecond = run(second, true); });
            }
            EXPECT_EQ(parallelFirst, serialFirst);
            EXPECT_EQ(parallelSecond, serialSecond);
        }
    }
}

TEST_F(SharedMultilingualModelsTest, ResetFinishAndCleanupOfOneStreamLeaveTheOther) {
    const auto set = Manager::preloadShared(variantFolder(dir_ / "set", kAllModels), tinyConfiguration());
    const auto script = sentenceScript(20, 14, 6);
    const std::span<const float> samples(script.samples());
    const auto half = static_cast<std::size_t>(3 * 112 * 160);
    auto kept = stream(set);
    auto other = stream(set);
    kept->process(samples.first(half));
    other->process(samples.first(half));
    other->reset();
    other->process(samples.first(half));
    EXPECT_FALSE(other->finish().empty());
    other->cleanup();
    EXPECT_THROW(other->process(samples.first(half)), ASRError);
    kept->process(samples.subspan(half));
    EXPECT_EQ(kept->finish(), toneText(script.expectedTokens));
    // The set still serves new streams after one was cleaned up.
    EXPECT_EQ(decodeAll(*stream(set), samples), toneText(script.expectedTokens));
}

TEST_F(SharedMultilingualModelsTest, AForcedPrefixSeedsOnlyItsOwnStream) {
    // With prompt en (1), tone 29 is token 30, the tag of en: a stream seeded with that tag gives blank for
    // it.
    StreamingToneScript script(14);
    script.tone(3, 29);
    script.tone(6, 19);
    const auto set = Manager::preloadShared(variantFolder(dir_ / "set", kAllModels), tinyConfiguration());
    auto seeded = stream(set);
    auto plain = stream(set);
    for (auto* manager : {seeded.get(), plain.get()})
        manager->setLanguage("en");
    seeded->setForcedPrefix(true);
    EXPECT_EQ(seeded->detectedLanguage(), "en");
    EXPECT_EQ(plain->detectedLanguage(), std::nullopt);
    for (auto* manager : {seeded.get(), plain.get()})
        manager->process(script.samples());
    EXPECT_EQ(seeded->finish(), "w20");
    EXPECT_EQ(seeded->lastDecodeStats().tokenCount, 1);
    EXPECT_EQ(plain->finish(), "w20");
    EXPECT_EQ(plain->lastDecodeStats().tokenCount, 2); // the tag, then the word
}

TEST_F(SharedMultilingualModelsTest, VocabularyBiasOnSharedStreams) {
    StreamingToneScript script(14);
    script.tone(3, 21);
    const std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm("w20")};
    // Terms given before the stream takes the set apply to it.
    const auto set = Manager::preloadShared(variantFolder(dir_ / "set", {"encoder", "decoder_joint"}),
                                            tinyConfiguration());
    Manager biased(std::nullopt, MultilingualChunkLoopSettings{});
    biased.setCustomVocabulary(terms);
    biased.loadFromShared(set);
    EXPECT_TRUE(biased.vocabularyBiasActive());
    biased.process(script.samples());
    const auto timings = biased.finishWithTokenTimings().timings;
    ASSERT_FALSE(timings.empty());
    for (const auto& timing : timings)
        EXPECT_EQ(timing.tokenId, 20);
    // An argmax-only set gives no logits and a shared stream has no folder to find decoder_joint in.
    const auto argmax = Manager::preloadShared(
        variantFolder(dir_ / "argmax", {"encoder", "decoder_joint_argmax", "decoder_joint"}),
        tinyConfiguration());
    auto manager = stream(argmax);
    testing_support::LogRecorder log;
    manager->setCustomVocabulary(terms);
    EXPECT_FALSE(manager->vocabularyBiasActive());
    EXPECT_TRUE(log.contains(
        kCategory, "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                   "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                   "decoder_joint_noencproj or decoder_joint asset to enable it."));
    EXPECT_EQ(decodeAll(*manager, script.samples()), "w21");
    EXPECT_FALSE(argmax.decoderJoint); // the set itself never changes
}

class MultilingualVariantDownloadTest : public ::testing::Test {
protected:
    ~MultilingualVariantDownloadTest() override { ModelHub::setOfflineMode(false); }

    // The repository holds latin/1120ms with the compiled models and, to be skipped, a package.
    void serve(const std::optional<std::string>& tokenizer = std::nullopt) {
        const auto folder = variantFolder(environment_.temp() / "served", kAllModels);
        std::filesystem::copy(setFolder() / "encoder.mlmodelc", folder / "encoder.mlpackage",
                              std::filesystem::copy_options::recursive);
        if (tokenizer)
            testing_support::writeFile(folder / "tokenizer.json", *tokenizer);
        environment_.serveFolder(kRepo, folder, "latin/1120ms/");
        environment_.start();
    }
    std::filesystem::path variant() const {
        return environment_.modelsRoot() / "nemotron-multilingual" / "latin" / "1120ms";
    }
    std::size_t downloads(const std::string& file) const {
        return environment_.downloads(kRepo, "latin/1120ms/" + file);
    }
    // A cached variant whose vocabulary maps id 0 to "<blank>" as well as the blank 1024.
    std::string cacheCorruptVariant() {
        variantFolder(variant(), kAllModels);
        auto pieces = platform::parseJson(testing_support::readFile(setFolder() / "tokenizer.json"));
        pieces["0"] = "<blank>";
        pieces["1024"] = "<blank>";
        const auto corrupt = pieces.dump();
        testing_support::writeFile(variant() / "tokenizer.json", corrupt);
        return corrupt;
    }

    testing_support::ModelHubEnvironment environment_;
};

TEST_F(MultilingualVariantDownloadTest, AVariantIsFetchedWithoutPackagesAndThenUsedFromTheCache) {
    serve();
    testing_support::LogRecorder log;
    std::vector<double> progress;
    const auto folder = Manager::downloadVariant("fr-CA", 1120, std::nullopt, [&](const DownloadProgress& p) {
        progress.push_back(p.fractionCompleted);
    });
    EXPECT_EQ(folder, variant());
    EXPECT_TRUE(log.contains(kCategory, "Downloading multilingual variant latin/1120ms (.mlmodelc only)..."));
    EXPECT_TRUE(std::filesystem::exists(folder / "decoder_joint_argmax.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(std::filesystem::exists(folder / "encoder.mlpackage"));
    EXPECT_EQ(environment_.hub()
                  .seen("/" + std::string(kRepo) + "/resolve/main/latin/1120ms/encoder.mlpackage")
                  .size(),
              0U);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);

    const auto transfers = environment_.transfers();
    const auto set = Manager::downloadAndPreloadShared("en", 1120, std::nullopt, tinyConfiguration());
    EXPECT_EQ(environment_.transfers(), transfers);
    EXPECT_TRUE(log.contains(kCategory, "Using cached multilingual variant at " + folder.string()));
    const auto script = sentenceScript(8, 14, 3);
    EXPECT_EQ(decodeAll(*stream(set), script.samples()), toneText(script.expectedTokens));

    // Another models root, and a language of the other family.
    testing_support::TempDir other;
    try {
        Manager::downloadVariant("zh", 1120, other.path()); // not in the repository
        FAIL() << "an empty variant downloaded";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::modelNotFound);
        EXPECT_STREQ(error.what(), "Model file not found: multilingual/1120ms/metadata.json");
    }
    EXPECT_TRUE(
        log.contains(kCategory, "Downloading multilingual variant multilingual/1120ms (.mlmodelc only)..."));
    EXPECT_EQ(Manager::downloadVariant("it", 1120, other.path()),
              other / "nemotron-multilingual" / "latin" / "1120ms");
}

TEST_F(MultilingualVariantDownloadTest, ACachedVocabularyWithASecondBlankIsFetchedAgain) {
    serve();
    cacheCorruptVariant();
    testing_support::LogRecorder log;
    const auto folder = Manager::downloadVariant("en", 1120);
    EXPECT_EQ(folder, variant());
    EXPECT_TRUE(
        log.contains(kCategory, "Cached tokenizer.json at " + (folder / "tokenizer.json").string() +
                                    " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the "
                                    "fixed file"));
    EXPECT_TRUE(log.contains(kCategory, "Repaired tokenizer.json for latin/1120ms"));
    EXPECT_EQ(downloads("tokenizer.json"), 1U);
    EXPECT_EQ(downloads("metadata.json"), 0U);
    EXPECT_EQ(downloads("encoder.mlmodelc/model.onnx"), 0U);
    EXPECT_EQ(testing_support::readFile(folder / "tokenizer.json"),
              testing_support::readFile(setFolder() / "tokenizer.json"));
    EXPECT_FALSE(std::filesystem::exists(folder / "tokenizer.json.corrupt"));
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(folder / "tokenizer.json", folder / "metadata.json"));
}

TEST_F(MultilingualVariantDownloadTest, ARepairThatCannotReachTheRepositoryKeepsTheCachedVocabulary) {
    serve();
    const auto corrupt = cacheCorruptVariant();
    ModelHub::setOfflineMode(true);
    testing_support::LogRecorder log;
    const auto set = Manager::downloadAndPreloadShared("en", 1120, std::nullopt, tinyConfiguration());
    const auto warnings = log.startingWith(kCategory, "Could not re-download tokenizer.json (");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_TRUE(warnings.front().ends_with("); keeping the cached copy"));
    EXPECT_EQ(testing_support::readFile(variant() / "tokenizer.json"), corrupt);
    EXPECT_FALSE(std::filesystem::exists(variant() / "tokenizer.json.corrupt"));
    EXPECT_EQ(environment_.transfers(), 0U);
    EXPECT_TRUE(set.encoder);
}

TEST_F(MultilingualVariantDownloadTest, ACachedFolderIsTakenOnItsMetadataAlone) {
    serve();
    variantFolder(variant(), {"decoder_joint"});
    testing_support::LogRecorder log;
    try {
        Manager::downloadAndPreloadShared("pt", 1120, std::nullopt, tinyConfiguration());
        FAIL() << "preloaded without an encoder";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.detail(),
                  "Neither encoder.mlmodelc nor encoder.mlpackage found in " + variant().string());
    }
    EXPECT_TRUE(log.contains(kCategory, "Using cached multilingual variant at " + variant().string()));
    EXPECT_EQ(environment_.transfers(), 0U);
}

TEST_F(MultilingualVariantDownloadTest, ADownloadWhileOfflineFailsAndAStopCancels) {
    serve();
    ModelHub::setOfflineMode(true);
    EXPECT_THROW(Manager::downloadVariant("en", 1120), DownloadError);
    ModelHub::setOfflineMode(false);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(Manager::downloadVariant("en", 1120, std::nullopt, nullptr, stop.get_token()),
                 std::exception);
    EXPECT_FALSE(std::filesystem::exists(variant() / "metadata.json"));
}

} // namespace
} // namespace corvenna
