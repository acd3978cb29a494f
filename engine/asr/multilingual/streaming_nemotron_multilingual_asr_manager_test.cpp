#include "engine/asr/multilingual/streaming_nemotron_multilingual_asr_manager.h"
#include "engine/foundation/asr_error.h"
#include "platform/task.h"
#include "testing/log_recorder.h"
#include "testing/streaming_tone_script.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

using testing_support::StreamingToneScript;
using testing_support::toneText;
using Manager = StreamingNemotronMultilingualAsrManager;

constexpr std::size_t kChunk = 112 * 160; // 14 encoder frames
constexpr const char* kCategory = "NemotronMultilingualStreaming";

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

// A model folder of the set with only these models ("stateful_encoder" becomes the encoder).
std::filesystem::path modelFolder(const testing_support::TempDir& dir, const std::vector<std::string>& models,
                                  const std::string& name = "set") {
    using std::filesystem::copy_options;
    const auto folder = dir / name;
    std::filesystem::create_directories(folder);
    for (const auto* file : {"metadata.json", "tokenizer.json"})
        std::filesystem::copy(setFolder() / file, folder / file);
    for (const auto& model : models) {
        const auto target = model == "stateful_encoder" ? std::string("encoder") : model;
        std::filesystem::copy(setFolder() / (model + ".mlmodelc"), folder / (target + ".mlmodelc"),
                              copy_options::recursive);
    }
    return folder;
}

platform::neural::ModelConfiguration tinyConfiguration() {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    configuration.threadCount = 1;
    return configuration;
}

MultilingualChunkLoopSettings settings(bool speculative = true) {
    MultilingualChunkLoopSettings result;
    result.speculative = speculative;
    return result;
}

std::unique_ptr<Manager> load(const std::filesystem::path& folder, bool speculative = true) {
    auto manager = std::make_unique<Manager>(tinyConfiguration(), settings(speculative));
    manager->loadModels(folder);
    return manager;
}

PcmBufferView mono(std::span<const float> samples) {
    return {AudioFormat::monoFloat(16000), samples};
}

// 2 s of noise, then codes 14-29 (never a language tag) with a silent frame between, in `chunks` chunks.
StreamingToneScript sentenceScript(int tokens, std::int64_t chunks = 8) {
    StreamingToneScript script(chunks * 14);
    std::vector<int> codes;
    for (int i = 0; i < tokens; ++i)
        codes.push_back(14 + i % 16);
    script.sentence(25, codes);
    return script;
}

std::vector<std::int64_t> frames(const std::vector<TokenTiming>& timings) {
    std::vector<std::int64_t> result;
    for (const auto& timing : timings)
        result.push_back(std::llround(timing.startTime / 0.08));
    return result;
}

class MultilingualManagerTest : public ::testing::Test {
protected:
    testing_support::TempDir dir_;
};

TEST_F(MultilingualManagerTest, TheScriptDecodesWhateverTheBuffers) {
    const auto script = sentenceScript(30);
    const std::span<const float> samples(script.samples());
    const auto folder = modelFolder(dir_, kAllModels);
    const auto expected = toneText(script.expectedTokens);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{160}, std::size_t{1279}, std::size_t{4097}, samples.size()}) {
        SCOPED_TRACE(piece);
        auto manager = load(folder);
        std::vector<std::string> partials;
        manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
        for (std::size_t at = 0; at < samples.size(); at += piece)
            EXPECT_EQ(manager->process(samples.subspan(at, std::min(piece, samples.size() - at))), "");
        const auto result = manager->finishWithTokenTimings();
        EXPECT_EQ(result.text, expected);
        EXPECT_EQ(frames(result.timings), script.expectedFrames);
        EXPECT_EQ(result.timings.front().token, "\u2581w14"); // the vocabulary's piece
        ASSERT_FALSE(partials.empty());
        EXPECT_EQ(partials.back(), expected);
        EXPECT_EQ(manager->lastDecodeStats(), (Manager::DecodeStats{30, std::nullopt, 8}));
    }
    // 44.1 kHz stereo through the converter, kept with appendAudio and decoded by finish.
    const auto resampled = AudioConverter(44100.0).resample(samples, 16000);
    std::vector<float> stereo;
    for (const float sample : resampled) {
        stereo.push_back(sample);
        stereo.push_back(sample);
    }
    auto manager = load(folder);
    manager->appendAudio({AudioFormat{44100, 2, true}, stereo});
    EXPECT_EQ(manager->finish(), expected);
}

TEST_F(MultilingualManagerTest, EveryDecodePathAndTheStatefulEncoderAgree) {
    const auto script = sentenceScript(24);
    struct Case {
        const char* name;
        std::vector<std::string> models;
        bool speculative;
        std::int64_t prefetched;
    };
    const std::vector<Case> cases{
        {"speculative", kAllModels, true, 7},
        {"B2 (argmax preferred)", kAllModels, false, 7},
        {"B3+B1", {"encoder", "decoder_joint_noencproj", "decoder_joint"}, true, 7},
        {"B1", {"encoder", "decoder_joint"}, true, 7},
        {"bare pair", {"encoder", "decoder", "joint"}, true, 7},
        {"stateful encoder", {"stateful_encoder", "decoder", "joint", "joint_noencproj_batched"}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        auto manager = load(modelFolder(dir, c.models), c.speculative);
        manager->process(script.samples());
        const auto result = manager->finishWithTokenTimings();
        EXPECT_EQ(result.text, toneText(script.expectedTokens));
        EXPECT_EQ(frames(result.timings), script.expectedFrames);
        const auto statistics = manager->statistics();
        EXPECT_EQ(statistics.processedChunks, 8);
        EXPECT_EQ(statistics.prefetchedChunks, c.prefetched);
        EXPECT_GT(statistics.prepNanos, 0u);
        EXPECT_GT(statistics.encNanos, 0u);
        EXPECT_GT(statistics.decNanos, 0u);
    }
}

TEST_F(MultilingualManagerTest, TheLoadPicksOneFusedModelAndSaysWhatItFound) {
    struct Case {
        const char* name;
        std::vector<std::string> models;
        std::vector<std::string> messages;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases{
        {"argmax before decoder_joint",
         {"encoder", "decoder_joint_argmax", "decoder_joint", "joint_noencproj_batched", "decoder"},
         {"Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path",
          "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available",
          "Smart-spec K = 8 (from joint_noencproj_batched encoder_proj input shape)",
          "Smart-spec: enabled (default-on; assets present; K=8)"},
         {"Loaded decoder_joint \u2014 using merged inner-loop path"}},
        {"noencproj before decoder_joint",
         {"encoder", "decoder_joint_noencproj", "decoder_joint"},
         {"Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path",
          "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner "
          "loop"},
         {"Loaded decoder_joint \u2014 using merged inner-loop path"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LogRecorder log;
        testing_support::TempDir dir;
        const auto folder = modelFolder(dir, c.models);
        load(folder);
        EXPECT_TRUE(log.contains(kCategory, "Loading Nemotron multilingual CoreML models from " +
                                                folder.string() + "..."));
        EXPECT_TRUE(log.contains(kCategory,
                                 "Loaded multilingual config: 1120ms chunks, vocab=1024, 3 prompts, "
                                 "default=0"));
        for (const auto& message : c.messages)
            EXPECT_TRUE(log.contains(kCategory, message)) << message;
        for (const auto& message : c.absent)
            EXPECT_FALSE(log.contains(kCategory, message)) << message;
        EXPECT_TRUE(
            log.contains(kCategory, "Nemotron multilingual models loaded successfully (1120ms chunks)."));
    }
}

TEST_F(MultilingualManagerTest, TheSmartSpecAnnouncementFollowsTheVariableAndTheAssets) {
    const std::string missing =
        "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
    struct Case {
        const char* value; // null: unset
        bool batched;
        std::string message;
        bool warning;
    };
    const std::vector<Case> cases{
        {nullptr, false, missing, false},
        {"1", false, missing, true},
        {"FALSE", true, "Smart-spec: explicitly disabled via CORVENNA_ENABLE_SMART_SPECULATIVE=FALSE", false},
        {"No", false, "Smart-spec: explicitly disabled via CORVENNA_ENABLE_SMART_SPECULATIVE=No", false},
        {"off", true, "Smart-spec: enabled (default-on; assets present; K=8)", false},
        {" no", true, "Smart-spec: enabled (default-on; assets present; K=8)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        testing_support::TempDir dir;
        const auto folder = modelFolder(
            dir, c.batched ? kAllModels : std::vector<std::string>{"encoder", "decoder", "joint"});
        testing_support::ScopedEnv variable("CORVENNA_ENABLE_SMART_SPECULATIVE", c.value);
        testing_support::LogRecorder log;
        load(folder);
        const auto announced = log.startingWith(kCategory, "Smart-spec: ");
        ASSERT_EQ(announced, std::vector<std::string>{c.message});
        for (const auto& entry : log.entries()) {
            if (entry.message == c.message) {
                EXPECT_EQ(entry.type == platform::log_sinks::SystemLogType::error, c.warning);
            }
        }
    }
}

TEST_F(MultilingualManagerTest, PackagesCompileOnceBesideThemAndEachModelMayHaveItsComputeUnits) {
    const auto folder = modelFolder(dir_, {"encoder", "decoder_joint", "decoder", "joint"});
    std::filesystem::copy(setFolder() / "decoder_joint_noencproj.mlmodelc",
                          folder / "decoder_joint_noencproj.mlpackage",
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy(setFolder() / "joint_noencproj_batched_k4.mlmodelc",
                          folder / "joint_noencproj_batched.mlpackage",
                          std::filesystem::copy_options::recursive);
    testing_support::ScopedEnv encoderUnits("CORVENNA_ENCODER_CU", "GPU");
    testing_support::ScopedEnv decoderJointUnits("CORVENNA_DECODERJOINT_CU",
                                                 "cpu"); // the argmax model's only
    testing_support::ScopedEnv batchedUnits("CORVENNA_JOINT_BATCHED_CU", "cpu_and_gpu");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        testing_support::LogRecorder log;
        auto manager = load(folder);
        const auto compiling = log.startingWith(kCategory, "Compiling ");
        const std::vector<std::string> firstRun{
            "Compiling decoder_joint_noencproj.mlpackage to .mlmodelc (first run only)...",
            "Compiling joint_noencproj_batched.mlpackage to .mlmodelc (first run only)..."};
        EXPECT_EQ(compiling, round == 0 ? firstRun : std::vector<std::string>{});
        EXPECT_TRUE(log.contains(kCategory, "Unknown value for CORVENNA_ENCODER_CU: GPU; ignoring"));
        EXPECT_FALSE(log.contains(kCategory, "CORVENNA_DECODERJOINT_CU=CPU \u2192 MLComputeUnits.0"));
        EXPECT_TRUE(log.contains(kCategory, "CORVENNA_JOINT_BATCHED_CU=CPU_AND_GPU \u2192 MLComputeUnits.1"));
        EXPECT_TRUE(
            log.contains(kCategory, "Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path"));
        EXPECT_FALSE(log.contains(kCategory, "Loaded decoder_joint \u2014 using merged inner-loop path"));
        const auto messages = log.messages(kCategory);
        const auto k = std::find(messages.begin(), messages.end(),
                                 "Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)");
        ASSERT_NE(k, messages.end());
        EXPECT_EQ(*(k + 1), "Smart-spec: enabled (default-on; assets present; K=4)");
        EXPECT_TRUE(std::filesystem::exists(folder / "decoder_joint_noencproj.mlmodelc" / "model.onnx"));
        const auto script = sentenceScript(20, 6);
        manager->process(script.samples());
        EXPECT_EQ(manager->finish(), toneText(script.expectedTokens));
    }
}

TEST_F(MultilingualManagerTest, MissingOrUnusableFilesAreClearErrors) {
    const auto folder = modelFolder(dir_, {"decoder", "joint"});
    Manager manager(tinyConfiguration(), settings());
    try {
        manager.loadModels(folder);
        FAIL() << "loaded without an encoder";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.detail(),
                  "Could not find encoder.mlmodelc or encoder.mlpackage in " + folder.string());
    }
    std::filesystem::remove(folder / "metadata.json");
    try {
        manager.loadModels(folder);
        FAIL() << "loaded without metadata";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.detail(), "metadata.json not found at " + (folder / "metadata.json").string() +
                                      ". The multilingual variant requires it for prompt_dictionary and "
                                      "lang_tag_token_ids.");
    }
    testing_support::writeFile(folder / "metadata.json", R"({"blank_idx": 4294967296})");
    try {
        manager.loadModels(folder);
        FAIL() << "loaded a blank beyond 32 bits";
    } catch (const ASRError& error) {
        EXPECT_NE(error.detail().find("blank_idx"), std::string::npos) << error.detail();
    }
    EXPECT_THROW(manager.process(std::vector<float>(kChunk, 0.0f)), ASRError);
    // A present decoder that does not load fails the load, though a fused model would decode.
    const auto unreadable = modelFolder(dir_, {"encoder", "decoder_joint"}, "unreadable");
    std::filesystem::create_directories(unreadable / "decoder.mlmodelc");
    EXPECT_THROW(manager.loadModels(unreadable), platform::neural::NoRuntimeError);
}

TEST_F(MultilingualManagerTest, AFailedLoadLeavesTheLoadedSetWorking) {
    const auto script = sentenceScript(8, 4);
    auto manager = load(modelFolder(dir_, kAllModels));
    const auto broken = modelFolder(dir_, {"decoder", "joint"}, "broken");
    testing_support::writeFile(broken / "metadata.json",
                               R"({"chunk_mel_frames": 56, "default_prompt_id": 2})");
    EXPECT_THROW(manager->loadModels(broken), ASRError);
    EXPECT_EQ(manager->config().chunkMelFrames, 112);
    EXPECT_EQ(manager->promptId(), 0);
    EXPECT_NE(manager->modelDirectory(), broken);
    manager->process(script.samples());
    EXPECT_EQ(manager->finish(), toneText(script.expectedTokens));
}

TEST_F(MultilingualManagerTest, NotLoadedNoDecodePathAndCleanupRefuseAudio) {
    Manager manager(tinyConfiguration(), settings());
    const std::vector<float> chunk(kChunk, 0.0f);
    const auto notInitialized = [](const auto& call) {
        try {
            call();
            ADD_FAILURE() << "accepted";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
        }
    };
    notInitialized([&] { manager.process(chunk); });
    notInitialized([&] { manager.finish(); });
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.lastDecodeStats(), Manager::DecodeStats{});
    manager.loadModels(modelFolder(dir_, {"encoder", "decoder"})); // a decoder without a joint
    notInitialized([&] { manager.process(chunk); });
    manager.loadModels(modelFolder(dir_, kAllModels, "all"));
    manager.process(chunk);
    manager.cleanup();
    notInitialized([&] { manager.process(chunk); });
    notInitialized([&] { manager.finish(); });
}

TEST_F(MultilingualManagerTest, AudioIsCutIntoChunksWithTheNextOneAhead) {
    const auto script = sentenceScript(10, 6);
    const std::span<const float> samples(script.samples());
    auto manager = load(modelFolder(dir_, kAllModels));
    manager->process(samples.first(kChunk / 2));
    EXPECT_EQ(manager->statistics().chunkCount, 0);
    // 2.5 chunks kept: the first goes with the second ahead, the second alone; half a chunk waits.
    manager->process(samples.subspan(kChunk / 2, 2 * kChunk));
    auto statistics = manager->statistics();
    EXPECT_EQ(statistics.processedChunks, 2);
    EXPECT_EQ(statistics.prefetchedChunks, 1);
    EXPECT_EQ(statistics.encoderCalls, 2);
    // The rest kept without decoding, then finish decodes all of it (not only its first chunk).
    manager->appendAudio(mono(samples.subspan(kChunk / 2 + 2 * kChunk)));
    EXPECT_EQ(manager->finish(), toneText(script.expectedTokens));
    EXPECT_EQ(manager->statistics().processedChunks, 6);
    EXPECT_EQ(manager->lastDecodeStats().processedChunks, 6);
}

TEST_F(MultilingualManagerTest, ConsumedAudioIsDroppedAfterSixteenChunksAndTheTextStaysTheSame) {
    const auto script = sentenceScript(60, 20);
    auto manager = load(modelFolder(dir_, kAllModels));
    const std::span<const float> samples(script.samples());
    for (std::size_t at = 0; at < samples.size(); at += 3000)
        manager->process(samples.subspan(at, std::min<std::size_t>(3000, samples.size() - at)));
    EXPECT_EQ(manager->finish(), toneText(script.expectedTokens));
    EXPECT_EQ(manager->lastDecodeStats().processedChunks, 20);
}

TEST_F(MultilingualManagerTest, FinishPadsTheRestAndASecondFinishIsEmpty) {
    StreamingToneScript script(14 + 4);
    script.tone(15, 20); // in the 0.32 s after the first chunk
    auto manager = load(modelFolder(dir_, kAllModels));
    manager->process(script.samples());
    EXPECT_EQ(manager->statistics().processedChunks, 1);
    EXPECT_EQ(manager->finish(), "w20");
    EXPECT_EQ(manager->statistics().processedChunks, 2);
    const auto again = manager->finishWithTokenTimings();
    EXPECT_EQ(again.text, "");
    EXPECT_TRUE(again.timings.empty());
    EXPECT_EQ(manager->lastDecodeStats(), (Manager::DecodeStats{0, std::nullopt, 2}));
}

TEST_F(MultilingualManagerTest, NonFiniteSamplesAreRefusedAndNothingIsKept) {
    auto manager = load(modelFolder(dir_, kAllModels));
    std::vector<float> chunk(kChunk, 0.0f);
    chunk[5] = std::numeric_limits<float>::quiet_NaN();
    try {
        manager->process(chunk);
        FAIL() << "NaN accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.detail(), "Audio sample 5 (channel 0) is not a finite number");
    }
    std::vector<float> stereo(8, 0.0f);
    stereo[5] = std::numeric_limits<float>::infinity();
    try {
        manager->appendAudio({AudioFormat{16000, 2, true}, stereo});
        FAIL() << "infinity accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.detail(), "Audio sample 2 (channel 1) is not a finite number");
    }
    try {
        manager->process({AudioFormat{16000, 2, false}, stereo}); // channel after channel: 4 frames each
        FAIL() << "infinity accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.detail(), "Audio sample 1 (channel 1) is not a finite number");
    }
    // Buffers the converter refuses: its error, nothing kept.
    const std::vector<float> loud(kChunk, 0.3f);
    EXPECT_THROW(manager->appendAudio({AudioFormat{0, 1, false}, loud}), AudioConverterError);
    EXPECT_THROW(manager->process({AudioFormat{16000, 2, true}, std::span<const float>(loud).first(7)}),
                 std::invalid_argument);
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(manager->statistics().chunkCount, 0);
}

TEST_F(MultilingualManagerTest, TheLanguagePromptReachesTheEncoder) {
    // The set's encoder adds the prompt to every token: auto 0, en 1, fr 2.
    StreamingToneScript script(14);
    script.tone(3, 20);
    struct Case {
        std::optional<std::string> language;
        std::int32_t prompt;
        const char* text;
    };
    const std::vector<Case> cases{{std::nullopt, 0, "w20"},
                                  {"en", 1, "w21"},
                                  {"fr_FR", 2, "w22"},
                                  {"EN-us", 1, "w21"},
                                  {"de", 0, "w20"}};
    auto manager = load(modelFolder(dir_, kAllModels));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.value_or("auto"));
        testing_support::LogRecorder log;
        manager->setLanguage(c.language);
        EXPECT_EQ(manager->promptId(), c.prompt);
        EXPECT_TRUE(log.contains(kCategory, "Prompt id set to " + std::to_string(c.prompt) +
                                                " for language " + c.language.value_or("auto")));
        manager->reset();
        manager->process(script.samples());
        EXPECT_EQ(manager->finish(), c.text);
    }
    manager->setPromptId(2);
    EXPECT_EQ(manager->promptId(), 2);
    EXPECT_THROW(manager->setPromptId(std::int64_t{1} << 31), ASRError);
    EXPECT_EQ(manager->promptId(), 2);
}

TEST_F(MultilingualManagerTest, TheFirstLanguageTagDecidesTheLanguageAndNeverReachesTheText) {
    StreamingToneScript script(28);
    script.tone(3, 31); // <fr>
    script.tone(5, 20);
    script.tone(16, 30); // <en>, in the second chunk
    script.tone(18, 22);
    auto manager = load(modelFolder(dir_, kAllModels));
    manager->process(std::span<const float>(script.samples()).first(kChunk));
    EXPECT_EQ(manager->detectedLanguage(), "fr");
    manager->process(std::span<const float>(script.samples()).subspan(kChunk));
    const auto result = manager->finishWithTokenTimings();
    EXPECT_EQ(result.text, "w20 w22");
    EXPECT_EQ(frames(result.timings), (std::vector<std::int64_t>{5, 18})); // tags have no timing
    EXPECT_EQ(manager->lastDecodeStats(), (Manager::DecodeStats{4, "fr", 2}));
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(manager->lastDecodeStats().detectedLanguage, "fr"); // kept across finishes
    manager->reset();
    EXPECT_EQ(manager->detectedLanguage(), std::nullopt);
}

TEST_F(MultilingualManagerTest, TheForcedPrefixSeedsTheDecoderWithTheLanguageTag) {
    // With prompt en (1), tone 29 is token 30, the tag of en: after seeding, the prediction network's last
    // token is that tag, so the tiny joint gives blank for it.
    StreamingToneScript script(14);
    script.tone(3, 29);
    script.tone(6, 19);
    struct Case {
        const char* name;
        std::vector<std::string> models;
        bool forced;
        std::int64_t tokens;
        std::optional<std::string> languageBeforeAudio;
    };
    const std::vector<Case> cases{
        {"seeded", kAllModels, true, 1, "en"},
        {"not forced", kAllModels, false, 2, std::nullopt},
        {"no separate decoder", {"encoder", "decoder_joint"}, true, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        auto manager = load(modelFolder(dir, c.models));
        testing_support::LogRecorder log;
        manager->setLanguage("en");
        manager->setForcedPrefix(c.forced);
        EXPECT_EQ(manager->forcedPrefixEnabled(), c.forced);
        EXPECT_EQ(manager->detectedLanguage(), c.languageBeforeAudio);
        EXPECT_EQ(log.contains(kCategory, "Forced prefix: seeded decoder with lang-tag token id 30 for en"),
                  c.languageBeforeAudio.has_value());
        manager->process(script.samples());
        EXPECT_EQ(manager->finish(), "w20");
        EXPECT_EQ(manager->lastDecodeStats().tokenCount, c.tokens);
        EXPECT_EQ(manager->lastDecodeStats().detectedLanguage, "en");
        // A reset starts the next stream seeded again.
        manager->reset();
        EXPECT_EQ(manager->detectedLanguage(), c.languageBeforeAudio);
    }
    // A language without a tag token: nothing is seeded.
    auto manager = load(modelFolder(dir_, kAllModels));
    testing_support::LogRecorder log;
    manager->setForcedPrefix(true);
    manager->setLanguage("de");
    EXPECT_TRUE(log.contains(kCategory, "Forced prefix: no lang-tag token for de; skipping seed"));
    EXPECT_EQ(manager->detectedLanguage(), std::nullopt);
}

TEST_F(MultilingualManagerTest, ResetMidUtteranceGivesTheHeldToneAgainFromZero) {
    StreamingToneScript script(28, 0.0);
    script.tone(3, 25, 25);
    auto manager = load(modelFolder(dir_, kAllModels));
    const std::span<const float> samples(script.samples());
    manager->process(samples.first(kChunk));
    EXPECT_EQ(manager->getPartialTranscript(), "w25");
    manager->reset();
    manager->process(samples.subspan(kChunk, kChunk));
    ASSERT_EQ(manager->getTokenTimings().size(), 1u);
    EXPECT_EQ(manager->getTokenTimings().front().startTime, 0.0);
    EXPECT_EQ(manager->finish(), "w25");
}

TEST_F(MultilingualManagerTest, ACancelledCallKeepsItsChunkForTheNextOne) {
    const auto script = sentenceScript(10, 4);
    auto manager = load(modelFolder(dir_, kAllModels));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(manager->process(script.samples(), stop.get_token()), platform::CancellationError);
    EXPECT_EQ(manager->finish(), toneText(script.expectedTokens));
}

TEST_F(MultilingualManagerTest, ThePartialCallbackRunsUnlocked) {
    const auto script = sentenceScript(6, 3);
    auto manager = load(modelFolder(dir_, kAllModels));
    std::vector<std::string> seen;
    manager->setPartialCallback([&](const std::string& text) {
        EXPECT_FALSE(manager->getPartialTranscript().empty()); // would deadlock if called under the lock
        seen.push_back(text);
    });
    manager->process(script.samples());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), toneText(script.expectedTokens));
}

TEST_F(MultilingualManagerTest, ThePartialCallbackCanBeGivenAndRemovedAtAnyTime) {
    const auto script = sentenceScript(12, 6);
    const std::span<const float> samples(script.samples());
    std::vector<std::string> seen;
    auto manager = std::make_unique<Manager>(tinyConfiguration(), settings());
    manager->setPartialCallback([&](const std::string& text) { seen.push_back(text); }); // before loading
    manager->loadModels(modelFolder(dir_, kAllModels));
    manager->process(samples.first(2 * kChunk)); // the script's tokens start in the second chunk
    ASSERT_FALSE(seen.empty());
    const auto heard = seen.size();
    manager->setPartialCallback(nullptr);
    manager->process(samples.subspan(2 * kChunk, kChunk));
    EXPECT_EQ(seen.size(), heard);
    manager->setPartialCallback([&](const std::string& text) { seen.push_back(text); });
    manager->process(samples.subspan(3 * kChunk));
    EXPECT_EQ(manager->finish(), toneText(script.expectedTokens));
    ASSERT_GT(seen.size(), heard);
    EXPECT_EQ(seen.back(), toneText(script.expectedTokens));
}

TEST_F(MultilingualManagerTest, TerminalPunctuationIsAddedWhenAsked) {
    StreamingToneScript script(14);
    script.tone(3, 31); // <fr>
    script.tone(5, 20);
    auto manager = load(modelFolder(dir_, kAllModels));
    manager->setAppendTerminalPunctuation(true);
    manager->process(script.samples());
    EXPECT_EQ(manager->finish(), "W20.");
}

TEST(StreamingNemotronMultilingualAsrManager, TidyTerminalPunctuation) {
    struct Case {
        const char* text;
        std::optional<std::string> language;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"hello world", std::nullopt, "Hello world."},
        {"  hello  ", std::nullopt, "Hello."},
        {"ok!", "en", "Ok!"},
        {"wait\u2026", std::nullopt, "Wait\u2026"},
        {"\u4f60\u597d", "zh-CN", "\u4f60\u597d\u3002"},
        {"\u3053\u3093\u306b\u3061\u306f", "ja", "\u3053\u3093\u306b\u3061\u306f\u3002"},
        {"\u4f60\u597d", "ZH", "\u4f60\u597d."},
        {"\u00e9t\u00e9", "fr", "\u00c9t\u00e9."},
        {"   ", std::nullopt, "   "},
        {"", std::nullopt, ""},
        {"done?", std::nullopt, "Done?"},
        {"\u597d\uff01", "zh", "\u597d\uff01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Manager::tidyTerminalPunctuation(c.text, c.language), c.expected);
    }
}

TEST_F(MultilingualManagerTest, CustomVocabularyBiasesTheLogitsPaths) {
    // The tiny joints' logits are -|i - t|: the term "w20" (bonus 4.5) beats a plain token 21 by 3.5.
    StreamingToneScript script(14);
    script.tone(3, 21);
    const std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm("w20")};
    struct Case {
        const char* name;
        std::vector<std::string> models;
        bool biased;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases{
        {"B1", {"encoder", "decoder_joint"}, true, {}},
        {"bare pair", {"encoder", "decoder", "joint"}, true, {}},
        {"speculative", kAllModels, true, {}},
        {"argmax with decoder_joint beside it",
         {"encoder", "decoder_joint_argmax", "decoder_joint"},
         true,
         {"Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, "
          "so "
          "biased decoding uses B1",
          "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
          "(decoder_joint_argmax) asset so emissions can be biased"}},
        {"argmax alone",
         {"encoder", "decoder_joint_argmax"},
         false,
         {"Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
          "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
          "decoder_joint_noencproj or decoder_joint asset to enable it."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        testing_support::LogRecorder log;
        auto manager = load(modelFolder(dir, c.models));
        manager->setCustomVocabulary(terms);
        EXPECT_EQ(manager->vocabularyBiasActive(), c.biased);
        for (const auto& message : c.messages)
            EXPECT_TRUE(log.contains(kCategory, message)) << message;
        manager->process(script.samples());
        const auto result = manager->finishWithTokenTimings();
        ASSERT_FALSE(result.timings.empty());
        for (const auto& timing : result.timings)
            EXPECT_EQ(timing.tokenId, c.biased ? 20 : 21);
        manager->setCustomVocabulary({});
        EXPECT_FALSE(manager->vocabularyBiasActive());
        manager->reset(); // the last token (21 when unbiased) would hold the tone back
        manager->process(script.samples());
        EXPECT_EQ(manager->finish(), "w21");
    }
}

TEST_F(MultilingualManagerTest, VocabularyGuardsAreLogged) {
    auto manager = std::make_unique<Manager>(tinyConfiguration(), settings());
    // Terms set before loading take effect at the load.
    manager->setCustomVocabulary({CustomVocabularyTerm("korvenna", 7.0f), CustomVocabularyTerm("w20", 6.0f)});
    EXPECT_FALSE(manager->vocabularyBiasActive());
    testing_support::LogRecorder log;
    manager->loadModels(modelFolder(dir_, kAllModels));
    EXPECT_TRUE(manager->vocabularyBiasActive());
    EXPECT_TRUE(log.contains(kCategory,
                             "Custom vocabulary: 1 term(s) with weight > 6.0 use the 4.5 default "
                             "instead (a weight that large is a CTC rescoring value, not a per-token "
                             "logit bonus)"));
    manager->setCustomVocabulary({CustomVocabularyTerm("w20", 0.0f), CustomVocabularyTerm("ab")});
    EXPECT_FALSE(manager->vocabularyBiasActive());
    EXPECT_TRUE(log.contains(kCategory, "Custom vocabulary: no usable terms after length/weight guards"));
}

} // namespace
} // namespace corvenna
