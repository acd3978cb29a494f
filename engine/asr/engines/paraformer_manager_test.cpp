#include "engine/asr/engines/paraformer_manager.h"
#include "engine/foundation/asr_error.h"
#include "testing/failure_message.h"
#include "testing/frame_code_script.h"
#include "testing/log_recorder.h"
#include "testing/scripted_stage.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <cmath>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

using platform::neural::FeatureMap;
using platform::neural::FeatureProvider;
using ::testing::HasSubstr;
using testing_support::CodedToken;
using testing_support::frameCodeScript;
using testing_support::replacing;
using testing_support::ScriptedStage;
using testing_support::scriptedStage;

// Ids of the tiny set's vocabulary.
constexpr int kNi = 3;  // 你
constexpr int kHao = 4; // 好
constexpr int kAb = 7;  // ▁ab
constexpr int kC = 8;   // ▁c

const ParaformerModels& tinyModels() {
    static const ParaformerModels models = ParaformerModels::load(
        testing_support::onnxTestModel("paraformer-large-zh"), ParaformerPrecision::fp16);
    return models;
}

platform::neural::MultiArrayPtr zeros(platform::neural::Shape shape) {
    return platform::neural::MultiArray::make(std::move(shape), platform::neural::ElementType::Float32);
}

TEST(ParaformerManager, DecodesIdsThreeAndAboveWithWordMarksAsSpaces) {
    const TokenVocabulary vocabulary{{5, "\u2581ab"}, {7, "\u2581c"}, {1, "<s>"}, {2, "</s>"}};
    EXPECT_EQ(ParaformerManager::decode(std::vector<int>{1, 5, 0, 7, 2}, vocabulary), "ab c");
    EXPECT_EQ(ParaformerManager::decode(std::vector<int>{9, 5}, vocabulary), "ab");
    EXPECT_EQ(ParaformerManager::decode(std::vector<int>{}, vocabulary), "");
    // Continuation markers stay in the plain text.
    EXPECT_EQ(ParaformerManager::decode(std::vector<int>{3, 4}, {{3, "de@@"}, {4, "f"}}), "de@@f");
}

TEST(ParaformerManager, TranscribesAScriptWavAndTimesEachTokenInsideItsBurst) {
    testing_support::TempDir temp;
    const std::vector<CodedToken> tokens{{kNi, 5}, {kHao, 15}, {kAb, 25}};
    const auto wav = testing_support::writeFrameCodeWav(temp / "script.wav", frameCodeScript(40, tokens));
    ParaformerManager manager(tinyModels());
    EXPECT_EQ(manager.transcribe(wav), "你好 ab");

    const auto segments = manager.transcribeWithTimestamps(wav);
    ASSERT_EQ(segments.size(), 3U);
    const std::vector<std::string> texts{"你", "好", "ab"};
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const double burstStart = static_cast<double>(tokens[i].frame) * testing_support::kCodeFrameSeconds;
        const double burstEnd = burstStart + 2 * testing_support::kCodeFrameSeconds;
        EXPECT_EQ(segments[i].text, texts[i]);
        EXPECT_GE(segments[i].startTime, burstStart - 0.02) << i;
        EXPECT_LE(segments[i].endTime, burstEnd + 0.02) << i;
        EXPECT_LT(segments[i].startTime, segments[i].endTime) << i;
    }
}

TEST(ParaformerManager, NoFiringGivesEmptyResults) {
    ParaformerManager manager(tinyModels());
    // One frame of weight 0.5: below one, and 0.5 + 0.45 keeps the tail quiet.
    auto samples = frameCodeScript(10, {});
    samples[3 * testing_support::kCodeFrameSamples + 1] = 0.5f / 64.0f;
    EXPECT_EQ(manager.transcribe(samples), "");
    EXPECT_TRUE(manager.transcribeWithTimestamps(samples).empty());
    EXPECT_EQ(manager.transcribe(std::vector<float>{}), "");
    EXPECT_TRUE(manager.transcribeWithTimestamps(std::vector<float>{}).empty());
}

TEST(ParaformerManager, AudioBeyond512FramesIsCutWithAWarning) {
    testing_support::LogRecorder log;
    ParaformerManager manager(tinyModels());
    const auto samples = frameCodeScript(700, {{kNi, 100}, {kHao, 509}, {kC, 600}});
    // The token at 509–510 is inside; the one at 600 is cut off.
    EXPECT_EQ(manager.transcribe(samples), "你好");
    EXPECT_THAT(log.messages("ParaformerManager"),
                ::testing::Contains("audio too long (700 frames); truncating to 512"));
}

TEST(ParaformerManager, OnlyTheFirst128TokensReachTheDecoder) {
    ParaformerManager manager(tinyModels());
    std::vector<CodedToken> tokens;
    for (std::size_t k = 0; k < 129; ++k)
        tokens.push_back({k == 128 ? kHao : kNi, 2 * k});
    std::string expected;
    for (int k = 0; k < 128; ++k)
        expected += "你";
    EXPECT_EQ(manager.transcribe(frameCodeScript(260, tokens)), expected);
}

TEST(ParaformerManager, NonFiniteSamplesAreRefusedBeforeAnyModelRuns) {
    testing_support::TempDir temp;
    auto models = tinyModels();
    auto front = scriptedStage(
        "paraformer-front-recorded", models.preprocessor,
        [real = models.preprocessor](const FeatureProvider& inputs) {
            return real->prediction(inputs).features();
        },
        temp.path());
    models.preprocessor = front.model;
    ParaformerManager manager(models);
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        auto samples = frameCodeScript(10, {{kNi, 2}});
        samples[1234] = bad;
        EXPECT_EQ(testing_support::failureMessage([&] { manager.transcribe(samples); }),
                  "ASR processing failed: Audio sample 1234 is not a finite number (NaN or infinity)");
        EXPECT_EQ(testing_support::failureMessage([&] { manager.transcribeWithTimestamps(samples); }),
                  "ASR processing failed: Audio sample 1234 is not a finite number (NaN or infinity)");
    }
    EXPECT_TRUE(front.registration.calls().empty());
    EXPECT_EQ(manager.transcribe(frameCodeScript(10, {{kNi, 2}})), "你");
    EXPECT_EQ(front.registration.calls().size(), 1U);
}

TEST(ParaformerManager, OutputsOfTheWrongShapeAreRefusedWithoutReadingPastThem) {
    testing_support::TempDir temp;
    const auto samples = frameCodeScript(20, {{kNi, 2}, {kHao, 6}, {kAb, 10}});
    struct Case {
        std::string name;
        std::function<void(ParaformerModels&, std::vector<ScriptedStage>&)> change;
        std::string message;
    };
    const auto real = tinyModels();
    const std::vector<Case> cases{
        {"no-features",
         [&](ParaformerModels& m, std::vector<ScriptedStage>& keep) {
             keep.push_back(scriptedStage("paraformer-no-features", real.preprocessor, nullptr, temp.path()));
             m.preprocessor = keep.back().model;
         },
         "ASR processing failed: Paraformer preprocessor produced no `features`"},
        {"narrow-features",
         [&](ParaformerModels& m, std::vector<ScriptedStage>& keep) {
             keep.push_back(scriptedStage("paraformer-narrow-features", real.preprocessor,
                                          replacing(real.preprocessor, "features",
                                                    [](const platform::neural::MultiArray&) {
                                                        return zeros({1, 20, 100});
                                                    }),
                                          temp.path()));
             m.preprocessor = keep.back().model;
         },
         "ASR processing failed: Paraformer preprocessor `features` has shape [1, 20, 100]; each frame must "
         "hold "
         "560 values"},
        {"narrow-encoder",
         [&](ParaformerModels& m, std::vector<ScriptedStage>& keep) {
             keep.push_back(scriptedStage("paraformer-narrow-encoder", real.encoder,
                                          replacing(real.encoder, "enc_out",
                                                    [](const platform::neural::MultiArray&) {
                                                        return zeros({1, 128, 256});
                                                    }),
                                          temp.path()));
             m.encoder = keep.back().model;
         },
         "ASR processing failed: Paraformer encoder `enc_out` has shape [1, 128, 256]; 20 rows of 512 values "
         "are "
         "needed"},
        {"short-encoder",
         [&](ParaformerModels& m, std::vector<ScriptedStage>& keep) {
             keep.push_back(scriptedStage("paraformer-short-encoder", real.encoder,
                                          replacing(real.encoder, "enc_out",
                                                    [](const platform::neural::MultiArray&) {
                                                        return zeros({1, 5, 512});
                                                    }),
                                          temp.path()));
             m.encoder = keep.back().model;
         },
         "ASR processing failed: Paraformer encoder `enc_out` has shape [1, 5, 512]; 20 rows of 512 values "
         "are "
         "needed"},
        {"short-alphas",
         [&](ParaformerModels& m, std::vector<ScriptedStage>& keep) {
             keep.push_back(scriptedStage("paraformer-short-alphas", real.cifAlphas,
                                          replacing(real.cifAlphas, "alphas",
                                                    [](const platform::neural::MultiArray&) {
                                                        return zeros({1, 3});
                                                    }),
                                          temp.path()));
             m.cifAlphas = keep.back().model;
         },
         "ASR processing failed: Paraformer CifAlphas `alphas` has shape [1, 3]; 20 values are needed"},
        {"no-alphas",
         [&](ParaformerModels& m, std::vector<ScriptedStage>& keep) {
             keep.push_back(scriptedStage("paraformer-no-alphas", real.cifAlphas, nullptr, temp.path()));
             m.cifAlphas = keep.back().model;
         },
         "ASR processing failed: Paraformer CifAlphas produced no `alphas`"},
        {"short-logits",
         [&](ParaformerModels& m, std::vector<ScriptedStage>& keep) {
             keep.push_back(scriptedStage("paraformer-short-logits", real.decoder,
                                          replacing(real.decoder, "logits",
                                                    [](const platform::neural::MultiArray&) {
                                                        return zeros({1, 2, 12});
                                                    }),
                                          temp.path()));
             m.decoder = keep.back().model;
         },
         "ASR processing failed: Paraformer decoder `logits` has shape [1, 2, 12]; 3 rows of scores are "
         "needed"},
        {"no-logits",
         [&](ParaformerModels& m, std::vector<ScriptedStage>& keep) {
             keep.push_back(scriptedStage("paraformer-no-logits", real.decoder, nullptr, temp.path()));
             m.decoder = keep.back().model;
         },
         "ASR processing failed: Paraformer decoder produced no `logits`"},
        {"no-encoder-output",
         [&](ParaformerModels& m, std::vector<ScriptedStage>& keep) {
             keep.push_back(scriptedStage("paraformer-no-enc-out", real.encoder, nullptr, temp.path()));
             m.encoder = keep.back().model;
         },
         "ASR processing failed: Paraformer encoder produced no `enc_out`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto models = real;
        std::vector<ScriptedStage> keep;
        c.change(models, keep);
        ParaformerManager manager(models);
        EXPECT_EQ(testing_support::failureMessage([&] { manager.transcribe(samples); }), c.message);
        EXPECT_EQ(testing_support::failureMessage([&] { manager.transcribeWithTimestamps(samples); }),
                  c.message);
    }
}

} // namespace
} // namespace corvenna
