#include "engine/asr/engines/sense_voice_manager.h"
#include "engine/asr/vocabulary/ctc_greedy_decoder.h"
#include "testing/failure_message.h"
#include "testing/frame_code_script.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

using ::testing::ElementsAre;
using testing_support::frameCodeScript;

// Ids of the tiny set's vocabulary.
constexpr int kHello = 13; // ▁hello
constexpr int kWorld = 14; // ▁world
constexpr int kNi = 15;    // 你

const SenseVoiceModels& tinyModels() {
    static const SenseVoiceModels models = SenseVoiceModels::load(
        testing_support::onnxTestModel("sensevoice-small-zh"), SenseVoiceEncoderPrecision::fp16);
    return models;
}

TEST(SenseVoiceManager, CollapsesRepeatsAndDropsBlanks) {
    const std::vector<std::pair<std::vector<int>, std::vector<int>>> cases{
        {{0, 7, 7, 0, 7, 9, 9}, {7, 7, 9}},
        {{}, {}},
        {{0, 0, 0}, {}},
        {{5, 5, 5}, {5}},
        {{5, 6, 5}, {5, 6, 5}},
    };
    for (const auto& [frames, kept] : cases)
        EXPECT_EQ(collapseCtcPath<int>(frames, static_cast<int>(SenseVoiceConfig::blankId)), kept)
            << ::testing::PrintToString(frames);
}

TEST(SenseVoiceManager, SplitsTagsFromTheText) {
    using T = SenseVoiceTranscription;
    const std::vector<std::pair<std::string, T>> cases{
        {"<|en|><|zh|>hello there", {"hello there", "en", {"en", "zh"}}},
        {"<|NEUTRAL|><|Speech|> words", {"words", "NEUTRAL", {"NEUTRAL", "Speech"}}},
        {"<|HAPPY|><|ko|>x", {"x", "ko", {"HAPPY", "ko"}}},
        {"  plain  text ", {"plain  text", std::nullopt, {}}},
        {"<|en|><|woitn|>", {"", "en", {"en", "woitn"}}},
        {"a<||>b", {"ab", "", {""}}},
        {"a <|EN|> b", {"a  b", "EN", {"EN"}}},
        // Not tags: a bar inside, no closing, a lone opening.
        {"<|a|b|> <|c", {"<|a|b|> <|c", std::nullopt, {}}},
        {"<|<|yue|>", {"<|", "yue", {"yue"}}},
        {"\t<|nospeech|>\u3000", {"", "nospeech", {"nospeech"}}},
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(SenseVoiceManager::splitTags(raw), expected) << raw;
}

TEST(SenseVoiceManager, TranscribesAScriptWavWithItsTags) {
    testing_support::TempDir temp;
    const auto wav = testing_support::writeFrameCodeWav(
        temp / "script.wav", frameCodeScript(30, {{kHello, 2}, {kWorld, 6}, {kNi, 10}, {kNi, 13}}));
    SenseVoiceManager manager(tinyModels(), SenseVoiceConfig::defaultLanguage,
                              SenseVoiceConfig::defaultTextNorm);
    EXPECT_EQ(manager.transcribe(wav), "hello world你你");

    const auto samples = frameCodeScript(30, {{kHello, 2}, {kWorld, 6}, {kNi, 10}, {kNi, 12}});
    const auto detailed = manager.transcribeDetailed(samples);
    // Frames 10–11 and 12–13 carry the same id with no blank between: one token.
    EXPECT_EQ(detailed.text, "hello world你");
    EXPECT_EQ(detailed.language, "en");
    EXPECT_THAT(detailed.tags, ElementsAre("en", "NEUTRAL", "Speech", "woitn"));

    SenseVoiceManager chinese(tinyModels(), 3, 14);
    const auto zh = chinese.transcribeDetailed(samples);
    EXPECT_EQ(zh.language, "zh");
    EXPECT_THAT(zh.tags, ElementsAre("zh", "NEUTRAL", "Speech", "withitn"));
    EXPECT_EQ(zh.text, "hello world你");
}

TEST(SenseVoiceManager, AnIdTheEncoderLacksIsTheRuntimesError) {
    SenseVoiceManager manager(tinyModels(), 99, SenseVoiceConfig::defaultTextNorm);
    EXPECT_THROW(manager.transcribe(frameCodeScript(4, {{kHello, 1}})), std::exception);
}

TEST(SenseVoiceManager, EmptyAudioGivesTheTagsAlone) {
    SenseVoiceManager manager(tinyModels(), 0, 15);
    const auto result = manager.transcribeDetailed(std::vector<float>{});
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.language, "en");
    EXPECT_EQ(result.tags.size(), 4U);
}

TEST(SenseVoiceManager, AudioBeyond1800FramesIsCutWithAWarning) {
    testing_support::LogRecorder log;
    SenseVoiceManager manager(tinyModels(), 0, 15);
    const auto result = manager.transcribeDetailed(frameCodeScript(2000, {{kHello, 1797}, {kWorld, 1900}}));
    EXPECT_EQ(result.text, "hello");
    EXPECT_THAT(log.messages("SenseVoiceManager"),
                ::testing::Contains("Audio exceeds max length; truncating 2000 \u2192 1800 frames"));
}

TEST(SenseVoiceManager, NonFiniteSamplesAreRefusedNamingThePosition) {
    SenseVoiceManager manager(tinyModels(), 0, 15);
    auto samples = frameCodeScript(10, {{kHello, 2}});
    samples[77] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(testing_support::failureMessage([&] { manager.transcribeDetailed(samples); }),
              "ASR processing failed: Audio sample 77 is not a finite number (NaN or infinity)");
}

} // namespace
} // namespace corvenna
