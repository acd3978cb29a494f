#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_model_store.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/tiny_pocket_tts_pack.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace pack = testing_support::pocket_tts;
using testing_support::failureMessage;
using testing_support::writeFile;
using Placement = PocketTtsModelPlacement;
using Precision = PocketTtsPrecision;
using Language = PocketTtsLanguage;

const std::string kRepo = "Harrowmere/pocket-tts-coreml";

std::string modelNotFound(std::string_view detail) {
    return "Model " + std::string(detail) + " not found";
}

class PocketTtsModelStoreTest : public ::testing::Test {
protected:
    PocketTtsModelStoreTest() { env.start(); }

    fs::path directory() const { return env.temp() / "models"; }
    fs::path repository() const { return directory() / "pocket-tts"; }
    fs::path languageRoot(Language language = Language::english) const {
        return repository() / "v2.1" / std::string(platform::toString(language));
    }
    PocketTtsModelStore store(Placement placement = Placement::gpu, Precision precision = Precision::fp16,
                              Language language = Language::english,
                              PocketTtsModelStoreEnvironment environment = {}) {
        return PocketTtsModelStore(language, directory(), precision, placement,
                                   PocketTtsComputeUnits::defaults(), environment);
    }
    std::vector<std::string> loadedLines(const testing_support::LogRecorder& log) const {
        return log.startingWith("PocketTtsModelStore", "Loaded ");
    }

    testing_support::ModelHubEnvironment env;
};

TEST_F(PocketTtsModelStoreTest, LoadsTheGpuSetOnceWithOneConditionerObject) {
    pack::writePack(languageRoot());
    auto s = store();
    testing_support::LogRecorder log;
    s.loadIfNeeded();
    EXPECT_EQ(s.condStep(), s.condPrefill());
    EXPECT_TRUE(s.hasCondPrefill());
    EXPECT_EQ(s.condPrefillStepLayerKeys(), s.condStepLayerKeys());
    EXPECT_EQ(s.condStepLayerKeys().cacheKeys.size(), 6u);
    EXPECT_TRUE(s.flowLMStepLayerKeys().transformerOut);
    EXPECT_EQ(s.repoDir(), languageRoot());
    EXPECT_EQ(s.constants().bosEmbedding[0], 0.25f);
    EXPECT_EQ(s.mimiDecoderKeys().audioOutput.empty(), false);
    EXPECT_EQ(failureMessage([&] { s.stateModels(); }), modelNotFound("PocketTTS state models not loaded"));
    const std::vector<std::string> opened = {"Loaded cond_prefill.mlmodelc (computeUnits=all)",
                                             "Loaded flowlm_step.mlmodelc (computeUnits=all)",
                                             "Loaded flow_decoder_fused.mlmodelc (computeUnits=all)",
                                             "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)"};
    EXPECT_EQ(loadedLines(log), opened);
    EXPECT_EQ(log.messages("PocketTtsModelStore").front(),
              "Loading PocketTTS CoreML models (language=english, precision=fp16)...");
    EXPECT_TRUE(log.contains("PocketTtsModelStore", "PocketTTS constants loaded"));
    // The fp16 pack drops the int8 bundle; a second load opens nothing and asks the hub nothing.
    EXPECT_FALSE(fs::exists(languageRoot() / "flowlm_stepv2.mlmodelc"));
    s.loadIfNeeded();
    EXPECT_EQ(loadedLines(log).size(), 4u);
    EXPECT_TRUE(env.hub().seen().empty());
}

TEST_F(PocketTtsModelStoreTest, PrecisionAndPlacementChooseTheBundles) {
    struct Case {
        Placement placement;
        Precision precision;
        std::string flowLM;
        std::string conditioner;
    };
    for (const auto& c :
         std::vector<Case>{{Placement::gpu, Precision::int8, "flowlm_stepv2", "cond_prefill"},
                           {Placement::ane, Precision::int8, "flowlm_step_ane", "cond_prefill_ane"},
                           {Placement::ane, Precision::fp16, "flowlm_step_ane", "cond_prefill_ane"}}) {
        SCOPED_TRACE(c.flowLM);
        fs::remove_all(directory());
        pack::writePack(languageRoot());
        if (c.precision == Precision::int8 && c.placement == Placement::ane) {
            // Bundles whose outputs do not follow the Neural Engine names still load: they are not compared.
            for (const char* name : {"cond_prefill", "flowlm_step"})
                fs::remove_all(languageRoot() / (std::string(name) + "_ane.mlmodelc"));
            fs::copy(languageRoot() / "cond_prefill.mlmodelc", languageRoot() / "cond_prefill_ane.mlmodelc",
                     fs::copy_options::recursive);
            fs::copy(languageRoot() / "flowlm_step.mlmodelc", languageRoot() / "flowlm_step_ane.mlmodelc",
                     fs::copy_options::recursive);
        }
        auto s = store(c.placement, c.precision);
        testing_support::LogRecorder log;
        s.loadIfNeeded();
        const auto lines = loadedLines(log);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_TRUE(lines[0].starts_with("Loaded " + c.conditioner + ".mlmodelc"));
        EXPECT_TRUE(lines[1].starts_with("Loaded " + c.flowLM + ".mlmodelc"));
        if (c.placement == Placement::ane) {
            // The fixed names of the Neural Engine exports; the models are not compared with them.
            EXPECT_EQ(s.condStepLayerKeys(),
                      PocketTtsLayerKeys::aneKeys(6, PocketTtsLayerKeys::ModelKind::conditioner));
            EXPECT_EQ(lines[1], "Loaded flowlm_step_ane.mlmodelc (computeUnits=cpuAndNeuralEngine)");
        }
    }
}

TEST_F(PocketTtsModelStoreTest, TheStatefulPlacementLoadsOnlyItsModels) {
    pack::writePack(languageRoot());
    auto s = store(Placement::aneState);
    testing_support::LogRecorder log;
    s.loadIfNeeded();
    EXPECT_TRUE(s.stateModels().prefill);
    EXPECT_NE(s.stateModels().prefill, s.stateModels().generate);
    EXPECT_TRUE(s.mimiDecoder());
    EXPECT_FALSE(s.hasCondPrefill());
    EXPECT_EQ(failureMessage([&] { s.condStep(); }), modelNotFound("PocketTTS cond_step model not loaded"));
    EXPECT_EQ(failureMessage([&] { s.condStepLayerKeys(); }),
              modelNotFound("PocketTTS cond_step layer keys not discovered"));
    EXPECT_EQ(loadedLines(log),
              (std::vector<std::string>{"Loaded pocket_state.mlmodelc (functions: prefill, generate; "
                                        "computeUnits=cpuAndNeuralEngine)",
                                        "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)"}));
    s.loadIfNeeded();
    EXPECT_EQ(loadedLines(log).size(), 2u);
}

TEST_F(PocketTtsModelStoreTest, WithoutStatefulModelsThePackIsStillThere) {
    pack::writePack(languageRoot());
    auto s =
        store(Placement::aneState, Precision::fp16, Language::english, {.statefulModelsSupported = false});
    EXPECT_EQ(failureMessage([&] { s.loadIfNeeded(); }),
              "Processing failed: PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and "
              "multifunction CoreML models).");
    EXPECT_EQ(s.repoDir(), languageRoot());
    EXPECT_EQ(failureMessage([&] { s.constants(); }), modelNotFound("PocketTTS constants not loaded"));
}

TEST_F(PocketTtsModelStoreTest, AKeyMismatchKeepsTheModelsAndIsNotRetried) {
    // A 24-layer language whose pack holds six layers' models.
    pack::writePack(languageRoot(Language::french24L));
    auto s = store(Placement::gpu, Precision::fp16, Language::french24L);
    const auto first = failureMessage([&] { s.loadIfNeeded(); });
    EXPECT_NE(first.find("cond_prefill"), std::string::npos) << first;
    EXPECT_TRUE(s.condStep());
    EXPECT_NO_THROW(s.loadIfNeeded());
    EXPECT_EQ(failureMessage([&] { s.flowLMStepLayerKeys(); }),
              modelNotFound("PocketTTS flowlm_step layer keys not discovered"));
    EXPECT_EQ(failureMessage([&] { s.constants(); }), modelNotFound("PocketTTS constants not loaded"));
}

TEST_F(PocketTtsModelStoreTest, AFailedOpenLeavesNothingAndIsRetried) {
    pack::writePack(languageRoot());
    fs::remove_all(languageRoot() / "mimi_decoder.mlmodelc" / "model.onnx");
    auto s = store();
    EXPECT_ANY_THROW(s.loadIfNeeded());
    EXPECT_FALSE(s.hasCondPrefill());
    EXPECT_EQ(failureMessage([&] { s.condStep(); }), modelNotFound("PocketTTS cond_step model not loaded"));
    fs::copy(testing_support::onnxTestModel("pockettts/english/mimi_decoder.mlmodelc/model.onnx"),
             languageRoot() / "mimi_decoder.mlmodelc" / "model.onnx");
    s.loadIfNeeded();
    EXPECT_TRUE(s.condStep());
}

TEST_F(PocketTtsModelStoreTest, VoicesAreFetchedOnceAndKeptUnderTheNameAskedFor) {
    auto s = store();
    EXPECT_EQ(failureMessage([&] { s.voiceData("alba"); }), modelNotFound("PocketTTS repository not loaded"));
    pack::writePack(languageRoot());
    s.loadIfNeeded();
    env.hub().addFile(kRepo, "v2.1/english/constants_bin/marius.safetensors",
                      {pack::snapshotVoiceFile(6, 9)});
    const auto voice = s.voiceData("marius");
    ASSERT_TRUE(voice.cacheSnapshot);
    EXPECT_EQ(voice.cacheSnapshot->layers[0].offset, 9);
    EXPECT_EQ(s.voiceData("marius"), voice);
    EXPECT_EQ(s.voiceData("ma-rius"), voice); // the same file, kept under a second name
    EXPECT_EQ(env.downloads(kRepo, "v2.1/english/constants_bin/marius.safetensors"), 1u);
    EXPECT_EQ(s.voiceData("alba").cacheSnapshot->layers[0].offset, 4);
}

TEST_F(PocketTtsModelStoreTest, TheEncoderIsAvailableOnlyOnceThePackIsThere) {
    pack::writePack(languageRoot());
    auto s = store();
    EXPECT_FALSE(s.isMimiEncoderAvailable());
    EXPECT_EQ(failureMessage([&] { s.cloneVoice(std::vector<float>(48000, 0.1f)); }),
              modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."));
    s.loadIfNeeded();
    EXPECT_TRUE(s.isMimiEncoderAvailable()); // the pack's own bundle
    fs::remove_all(languageRoot() / "mimi_encoderv3.mlmodelc");
    EXPECT_FALSE(s.isMimiEncoderAvailable());
    fs::copy(testing_support::onnxTestModel("pockettts/english/mimi_encoderv3.mlmodelc"),
             repository() / "mimi_encoderv2.mlmodelc", fs::copy_options::recursive);
    EXPECT_TRUE(s.isMimiEncoderAvailable());
}

struct CloningCase {
    Language language;
    bool packEncoder;
    std::string warning; // the start of the one warning, or empty
};

TEST_F(PocketTtsModelStoreTest, CloningChoosesTheEncoderAndTheProjection) {
    const std::vector<CloningCase> cases = {
        {Language::english, true, ""},
        {Language::german, true, ""},
        {Language::german, false, "PocketTTS live voice cloning for the german (6-layer) pack requires"},
        {Language::german24L, false, "PocketTTS speaker projection assets missing for german_24l"},
    };
    const std::vector<float> recording(36000, 0.25f);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(platform::toString(c.language)) + (c.packEncoder ? " with" : " without"));
        fs::remove_all(directory());
        pack::writePack(languageRoot(c.language), {.layers = transformerLayers(c.language)});
        if (!c.packEncoder)
            fs::remove_all(languageRoot(c.language) / "mimi_encoderv3.mlmodelc");
        fs::copy(testing_support::onnxTestModel("pockettts/english/mimi_encoderv3.mlmodelc"),
                 repository() / "mimi_encoderv2.mlmodelc", fs::copy_options::recursive);
        auto s = store(Placement::gpu, Precision::fp16, c.language);
        s.loadIfNeeded();
        testing_support::LogRecorder log;
        s.loadMimiEncoderIfNeeded();
        const auto voice = s.cloneVoice(recording);
        EXPECT_EQ(voice.promptLength, 19);
        const auto warnings = log.startingWith("PocketTtsModelStore", "PocketTTS ");
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
        }
        EXPECT_EQ(log.contains("PocketTtsModelStore", "Loading pack-local Mimi encoder (german)..."),
                  c.packEncoder && c.language != Language::english);
        const auto seenBefore = env.hub().seen().size();
        s.loadMimiEncoderIfNeeded();
        EXPECT_EQ(env.hub().seen().size(), seenBefore);
    }
}

TEST_F(PocketTtsModelStoreTest, ProjectionFilesOfTheWrongSizeAreIgnoredAndReadAgain) {
    pack::writePack(languageRoot(Language::german24L), {.layers = 24});
    fs::copy(testing_support::onnxTestModel("pockettts/english/mimi_encoderv3.mlmodelc"),
             repository() / "mimi_encoderv2.mlmodelc", fs::copy_options::recursive);
    std::vector<float> pinv(32768, 0.0f), target(32768, 0.0f);
    for (int r = 0; r < 32; ++r) {
        pinv[static_cast<std::size_t>(r) * 32 + r] = 1;   // conditioning → latent: the first 32 channels
        target[static_cast<std::size_t>(r) * 32 + r] = 2; // latent → conditioning, doubled
    }
    writeFile(repository() / "encoder_recover_pinv.bin", pack::floats(pinv));
    const auto weight = languageRoot(Language::german24L) / "constants_bin" / "speaker_proj_weight.bin";
    writeFile(weight, pack::floats(target).substr(1));
    auto s = store(Placement::gpu, Precision::fp16, Language::german24L);
    s.loadIfNeeded();
    s.loadMimiEncoderIfNeeded();
    const std::vector<float> recording(36000, 0.25f);
    for (int attempt = 0; attempt < 2; ++attempt) {
        testing_support::LogRecorder log;
        EXPECT_EQ(s.cloneVoice(recording).audioPrompt[2], 1.0f); // not reprojected
        EXPECT_TRUE(log.contains("PocketTtsModelStore",
                                 "PocketTTS projection file speaker_proj_weight.bin has 131071 "
                                 "bytes, expected 131072; ignoring."));
    }
    writeFile(weight, pack::floats(target));
    EXPECT_EQ(s.cloneVoice(recording).audioPrompt[2], 2.0f);
}

} // namespace
} // namespace corvenna
