#include "engine/asr/engines/canary_config.h"
#include "engine/asr/engines/canary_manager.h"
#include "platform/audio/wav_writer.h"
#include "platform/task.h"
#include "testing/canary_script.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/scripted_stage.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::FeatureProvider;
using platform::neural::MultiArray;
using testing_support::canaryScript;
using testing_support::ScriptedStage;
using testing_support::scriptedStage;

// Ids of the tiny set's vocabulary.
constexpr int kEmotion = 16; // <|emo:undefined|>
constexpr int kVisit = 20;
constexpr int kSt = 21;
constexpr int kAl = 22;
constexpr int kBns = 23;
constexpr int kToday = 24;
constexpr int kHello = 25;
constexpr int kWorld = 26;
constexpr int kPeriod = 27;
constexpr int kBarredMarker = 28; // <|a|b|>

std::vector<std::int32_t> englishPrompt() {
    return {CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()};
}

const CanaryModels& tinyModels(const char* set = "canary-1b-gen2") {
    static std::map<std::string, CanaryModels> loaded;
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    auto found = loaded.find(set);
    if (found == loaded.end())
        found =
            loaded
                .emplace(set, CanaryModels::load(testing_support::onnxTestModel(set), CanaryPrecision::int8))
                .first;
    return found->second;
}

CanaryManager tinyManager(const char* set = "canary-1b-gen2") {
    return CanaryManager(tinyModels(set), englishPrompt());
}

void writeFloatWav(const std::filesystem::path& file, const std::vector<float>& samples) {
    platform::audio::WavWriter writer(file, 16000, 1, platform::audio::WavSampleFormat::float32);
    writer.write(samples);
    writer.close();
}

TEST(CanaryManager, TranscribesAScriptWavWithoutItsSpecialTokens) {
    testing_support::TempDir temp;
    writeFloatWav(
        temp / "visit.wav",
        canaryScript(
            64000,
            {{3, kEmotion}, {8, kVisit}, {14, kSt}, {20, kAl}, {21, kBns}, {30, kToday}, {36, kPeriod}}));
    auto manager = tinyManager();
    EXPECT_EQ(manager.transcribe(temp / "visit.wav"), "visit st albns today.");
}

TEST(CanaryManager, DetokenizesWithoutBracketedTokensAndTrims) {
    const auto& tokenizer = *tinyModels().tokenizer;
    struct Case {
        std::vector<int> ids;
        std::string text;
    };
    const std::vector<Case> cases{
        {{kEmotion, kHello, kWorld}, "hello world"},
        {{kHello, kEmotion, kWorld, kPeriod}, "hello world."},
        {{kHello, kBarredMarker, kWorld}, "hello<|a|b|> world"},
        {{kEmotion}, ""},
        {{9999, kHello}, "hello"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanaryManager::detokenize(c.ids, tokenizer), c.text) << ::testing::PrintToString(c.ids);
}

TEST(CanaryManager, AudioWithoutTokensGivesAnEmptyText) {
    auto manager = tinyManager();
    EXPECT_EQ(manager.transcribe(std::vector<float>(32000, 0.0f)), "");
    EXPECT_EQ(manager.transcribe(std::vector<float>{}), "");
}

TEST(CanaryManager, ThePromptMustBeWhatTheDecoderExpects) {
    const auto audio = canaryScript(32000, {{2, kHello}, {6, kWorld}});
    auto wrong = englishPrompt();
    wrong[3] = 17;
    CanaryManager misled(tinyModels(), wrong);
    EXPECT_EQ(misled.transcribe(audio), "");
    // A prompt that fills the decoder's input leaves no room for a token.
    CanaryManager full(tinyModels(), std::vector<std::int32_t>(128, 7));
    EXPECT_EQ(full.transcribe(audio), "");
    EXPECT_EQ(tinyManager().transcribe(audio), "hello world");
}

TEST(CanaryManager, TheDecodersOwnCapacityBoundsTheTokensOfAWindow) {
    EXPECT_EQ(CanaryManager::decoderCapacity(*tinyModels().decoder), 128);
    EXPECT_EQ(CanaryManager::decoderCapacity(*tinyModels("canary_short_decoder").decoder), 16);
    std::vector<std::pair<std::int64_t, int>> tokens;
    std::string expected;
    for (int i = 0; i < 8; ++i) {
        tokens.push_back({2 + 3 * i, 100 + i});
        if (i < 6)
            expected += (i == 0 ? "w" : " w") + std::to_string(100 + i);
    }
    const auto audio = canaryScript(64000, tokens);
    EXPECT_EQ(tinyManager("canary_short_decoder").transcribe(audio), expected);
    EXPECT_EQ(tinyManager().transcribe(audio), expected + " w106 w107");
}

TEST(CanaryManager, AWindowYieldsAtMostTheDecodersRoomAfterThePrompt) {
    // 150 tokens in one window: 118 fit after the 10-id prompt.
    std::vector<std::pair<std::int64_t, int>> tokens;
    std::string expected;
    for (int i = 0; i < 150; ++i) {
        tokens.push_back({i + 1, 100 + i});
        if (i < 118)
            expected += (i == 0 ? "w" : " w") + std::to_string(100 + i);
    }
    EXPECT_EQ(tinyManager().transcribe(canaryScript(CanaryConfig::maxSamples, tokens)), expected);
}

// Ten minutes, a token every 0.4 s, cycling through 500 ids: 50 windows joined at their overlaps.
TEST(CanaryManager, TranscribesTenMinutesInOverlappingWindowsExactly) {
    constexpr std::int64_t samples = 600 * CanaryConfig::sampleRate;
    std::vector<std::pair<std::int64_t, int>> tokens;
    std::string expected;
    for (std::int64_t frame = 2, i = 0; frame * testing_support::kCanaryFrameSamples < samples;
         frame += 5, ++i) {
        const int id = 100 + static_cast<int>(i % 500);
        tokens.push_back({frame, id});
        expected += (i == 0 ? "w" : " w") + std::to_string(id);
    }
    EXPECT_EQ(tinyManager().transcribe(canaryScript(samples, tokens)), expected);
}

// The front end's calls, recorded by a stage that passes them to the real one.
struct RecordedFrontEnd {
    explicit RecordedFrontEnd(const std::filesystem::path& folder)
        : stage(scriptedStage(
              "canary-recorded-front-end", tinyModels().preprocessor,
              [real = tinyModels().preprocessor](const FeatureProvider& inputs) {
                  return real->prediction(inputs).features();
              },
              folder)) {}

    std::vector<std::int64_t> lengths() const {
        std::vector<std::int64_t> result;
        for (const auto& call : stage.registration.calls())
            result.push_back(
                static_cast<std::int64_t>(call.inputs.at("audio_length").multiArrayValue()->value(0)));
        return result;
    }

    ScriptedStage stage;
};

TEST(CanaryManager, LongAudioRunsInWindowsEveryTwelveSeconds) {
    struct Case {
        std::int64_t samples;
        std::vector<std::int64_t> windows;
    };
    const std::vector<Case> cases{
        {240000, {240000}},
        {240001, {240000, 48001}},
        {432000, {240000, 240000}},
        {432001, {240000, 240000, 48001}},
        {100, {100}},
    };
    testing_support::TempDir temp;
    for (const auto& c : cases) {
        RecordedFrontEnd recorded(temp.path() / std::to_string(c.samples));
        auto models = tinyModels();
        models.preprocessor = recorded.stage.model;
        CanaryManager manager(models, englishPrompt());
        manager.transcribe(std::vector<float>(static_cast<std::size_t>(c.samples), 0.0f));
        EXPECT_EQ(recorded.lengths(), c.windows) << c.samples;
    }
}

TEST(CanaryManager, ATokenInTheOverlapIsKeptOnce) {
    // Tokens around the seam at 12-15 s: the second window sees those after 12 s again.
    std::vector<std::pair<std::int64_t, int>> tokens;
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        tokens.push_back({140 + 4 * i, 200 + i});
        expected += (i == 0 ? "w" : " w") + std::to_string(200 + i);
    }
    EXPECT_EQ(tinyManager().transcribe(canaryScript(300000, tokens)), expected);
}

TEST(CanaryManager, MergesWindowsAtTheirLongestSharedRun) {
    struct Case {
        std::vector<int> prefix;
        std::vector<int> suffix;
        std::size_t minMatch;
        std::vector<int> merged;
    };
    const std::vector<Case> cases{
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 5, {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 7, 8}},
        {{9, 1, 2, 3, 4}, {7, 1, 2, 3, 4, 1, 2, 3, 4, 5}, 4, {9, 1, 2, 3, 4, 1, 2, 3, 4, 5}},
        {{}, {1, 2}, 4, {1, 2}},
        {{1, 2}, {}, 4, {1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanaryManager::mergeTokenStreams(c.prefix, c.suffix, 32, c.minMatch), c.merged)
            << ::testing::PrintToString(c.prefix) << " + " << ::testing::PrintToString(c.suffix);
    }
}

TEST(CanaryManager, ArgmaxTakesTheFirstLargestScoreAndNeverANaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> scores;
        std::int32_t index;
    };
    const std::vector<Case> cases{
        {{0.5f, 2.0f, 2.0f}, 1}, {{nan, 1.0f, 0.0f}, 1}, {{nan, nan}, 0},        {{-inf, -inf}, 0},
        {{-3.0f, -1.0f}, 1},     {{0.0f, inf, 5.0f}, 1}, {{1.0f, nan, 3.0f}, 2},
    };
    for (const auto& c : cases) {
        for (const auto type : {ElementType::Float32, ElementType::Float16}) {
            auto logits = MultiArray::make({1, static_cast<std::int64_t>(c.scores.size())}, type);
            for (std::size_t i = 0; i < c.scores.size(); ++i)
                logits->setValue(static_cast<std::int64_t>(i), c.scores[i]);
            EXPECT_EQ(CanaryManager::argmax(*logits), c.index) << ::testing::PrintToString(c.scores);
        }
    }
    EXPECT_EQ(CanaryManager::argmax(*MultiArray::make({1, 0}, ElementType::Float32)), 0);
}

TEST(CanaryManager, TheDecoderContextIsTimeMajorAndOpensAtLeastOneFrame) {
    // A hidden-major encoder output in 16-bit floats, read through transposed strides.
    auto storage = MultiArray::make({1, 188, 1024}, ElementType::Float16);
    const auto encoder = MultiArray::view(*storage, 0, {1, 1024, 188}, {188 * 1024, 1, 1024});
    const float subnormal = std::ldexp(1.0f, -20);
    const std::vector<std::tuple<std::int64_t, std::int64_t, float>> values{
        {0, 0, 0.25f}, {1, 0, -0.5f}, {1023, 187, 65504.0f}, {7, 100, subnormal}};
    for (const auto& [h, t, value] : values)
        encoder->setValueAt({0, h, t}, value);
    struct Case {
        std::int64_t length;
        std::int64_t open;
    };
    for (const auto& c : std::vector<Case>{{0, 1}, {-5, 1}, {50, 50}, {188, 188}, {500, 188}}) {
        const auto context = CanaryManager::makeDecoderContext(*encoder, c.length);
        EXPECT_EQ(context.embeddings->shape(), (platform::neural::Shape{1, 188, 1024}));
        for (const auto& [h, t, value] : values)
            EXPECT_EQ(context.embeddings->valueAt({0, t, h}), value) << h << ", " << t;
        EXPECT_EQ(context.embeddings->valueAt({0, 0, 2}), 0.0);
        std::int64_t opened = 0;
        for (std::int64_t t = 0; t < 188; ++t)
            opened += context.mask->valueAt({0, t}) == 1.0 ? 1 : 0;
        EXPECT_EQ(opened, c.open) << c.length;
        EXPECT_EQ(context.mask->valueAt({0, c.open - 1}), 1.0);
    }
}

TEST(CanaryManager, EncoderOutputsTooSmallForTheLayoutAreRefused) {
    for (const auto& shape :
         std::vector<platform::neural::Shape>{{1, 1024, 100}, {1, 512, 188}, {1024, 188}}) {
        const auto encoder = MultiArray::make(shape, ElementType::Float32);
        EXPECT_EQ(testing_support::failureMessage([&] { CanaryManager::makeDecoderContext(*encoder, 188); }),
                  "ASR processing failed: Canary encoder `encoder` has shape " +
                      platform::neural::describeShape(shape) + "; [1, 1024, 188] or larger is needed");
    }
}

TEST(CanaryManager, MissingOrMisshapenOutputsAreNamed) {
    testing_support::TempDir temp;
    const auto& real = tinyModels();
    const auto audio = canaryScript(32000, {{2, kHello}});
    struct Case {
        std::string name;
        std::shared_ptr<platform::neural::Model> CanaryModels::*stage;
        testing_support::StagePredict predict;
        std::string message;
        std::vector<std::string> undeclared = {};
    };
    const auto dropping = [](const std::shared_ptr<platform::neural::Model>& model,
                             const std::string& output) {
        return [model, output](const FeatureProvider& inputs) {
            auto features = model->prediction(inputs).features();
            features.erase(output);
            return features;
        };
    };
    const auto replacing = [](const std::shared_ptr<platform::neural::Model>& model,
                              const std::string& output, platform::neural::Shape shape) {
        return testing_support::replacing(model, output, [shape](const MultiArray&) {
            return MultiArray::make(shape, ElementType::Float32);
        });
    };
    const std::vector<Case> cases{
        {"canary-no-processed", &CanaryModels::preprocessor, nullptr,
         "ASR processing failed: Canary preprocessor produced no `processed`"},
        {"canary-no-processed-length",
         &CanaryModels::preprocessor,
         dropping(real.preprocessor, "processed_length"),
         "ASR processing failed: Canary preprocessor produced no `processed`",
         {"processed_length"}},
        {"canary-no-encoder", &CanaryModels::encoder, nullptr,
         "ASR processing failed: Canary encoder produced no `encoder`"},
        {"canary-flat-encoder", &CanaryModels::encoder, replacing(real.encoder, "encoder", {1, 1024}),
         "ASR processing failed: Canary encoder `encoder` has shape [1, 1024]; [1, 1024, 188] or larger is "
         "needed"},
        {"canary-no-decoder", &CanaryModels::decoder, nullptr,
         "ASR processing failed: Canary decoder produced no `decoder`"},
        {"canary-short-decoder-output", &CanaryModels::decoder,
         replacing(real.decoder, "decoder", {1, 4, 1024}),
         "ASR processing failed: Canary decoder `decoder` has shape [1, 4, 1024]; [1, positions, 1024] is "
         "needed"},
        {"canary-no-logits", &CanaryModels::projection, nullptr,
         "ASR processing failed: Canary projection produced no `logits`"},
        {"canary-empty-logits", &CanaryModels::projection, replacing(real.projection, "logits", {1, 0}),
         "ASR processing failed: Canary projection `logits` holds no scores"},
    };
    for (const auto& c : cases) {
        auto models = real;
        auto stage = scriptedStage(c.name, models.*c.stage, c.predict, temp.path(), c.undeclared);
        models.*c.stage = stage.model;
        CanaryManager manager(models, englishPrompt());
        EXPECT_EQ(testing_support::failureMessage([&] { manager.transcribe(audio); }), c.message) << c.name;
    }
}

TEST(CanaryManager, TheEncodersValidLengthLimitsTheFramesTheDecoderSees) {
    testing_support::TempDir temp;
    const auto& real = tinyModels();
    const auto audio = canaryScript(32000, {{0, kHello}, {5, kWorld}});
    struct Case {
        std::string name;
        std::optional<std::int64_t> length; // none: no length output
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{"canary-length-1", 1, "hello"},
                                           {"canary-length-0", 0, "hello"},
                                           {"canary-no-length", std::nullopt, "hello world"}}) {
        auto stage = scriptedStage(
            c.name, real.encoder,
            [model = real.encoder, length = c.length](const FeatureProvider& inputs) {
                auto features = model->prediction(inputs).features();
                features.erase("encoder_length");
                if (length) {
                    auto value = MultiArray::make({1}, ElementType::Int32);
                    value->setValue(0, static_cast<double>(*length));
                    features.emplace("encoder_length", platform::neural::FeatureValue(value));
                }
                return features;
            },
            temp.path(), c.length ? std::vector<std::string>{} : std::vector<std::string>{"encoder_length"});
        auto models = real;
        models.encoder = stage.model;
        CanaryManager manager(models, englishPrompt());
        EXPECT_EQ(manager.transcribe(audio), c.text) << c.name;
    }
}

TEST(CanaryManager, ANonFiniteSampleIsRefusedBeforeAnyModelRuns) {
    testing_support::TempDir temp;
    int round = 0;
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        RecordedFrontEnd recorded(temp.path() / std::to_string(++round));
        auto models = tinyModels();
        models.preprocessor = recorded.stage.model;
        CanaryManager manager(models, englishPrompt());
        std::vector<float> audio(300000, 0.0f);
        audio[250000] = bad;
        EXPECT_EQ(testing_support::failureMessage([&] { manager.transcribe(audio); }),
                  "ASR processing failed: Audio sample 250000 is not a finite number (NaN or infinity)");
        EXPECT_TRUE(recorded.lengths().empty());
    }
}

TEST(CanaryManager, AStopRequestEndsTheTranscription) {
    auto manager = tinyManager();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(manager.transcribe(canaryScript(32000, {{2, kHello}}), stop.get_token()),
                 platform::CancellationError);
}

TEST(CanaryManager, TwoThreadsOnOneManagerGetWhatEachWouldAlone) {
    auto manager = tinyManager();
    const auto first = canaryScript(300000, {{2, kHello}, {190, kWorld}});
    const auto second = canaryScript(64000, {{5, kVisit}, {9, kToday}});
    std::string a, b;
    std::jthread one([&] { a = manager.transcribe(first); });
    std::jthread two([&] { b = manager.transcribe(second); });
    one.join();
    two.join();
    EXPECT_EQ(a, "hello world");
    EXPECT_EQ(b, "visit today");
}

} // namespace
} // namespace corvenna
