#include "engine/asr/engines/cohere_pipeline.h"
#include "platform/error.h"
#include "platform/task.h"
#include "testing/log_recorder.h"
#include "testing/streaming_tone_script.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
#include <thread>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using platform::neural::ComputeUnits;
using platform::neural::ElementType;
using platform::neural::MultiArray;
using Language = CohereAsrConfig::Language;
using Variant = CoherePipeline::DecoderVariant;

// The tiny set writes the token 20 + f into encoder frame f; French shifts it by 100.
constexpr int kFirstToken = 20;

fs::path modelSet() {
    return testing_support::onnxTestModel("cohere");
}

CoherePipeline::LoadedModels load(Variant variant, const fs::path& folder = modelSet()) {
    return CoherePipeline::loadModels(folder, folder, folder, variant, ComputeUnits::cpuOnly);
}

std::vector<int> ascending(int first, std::size_t count) {
    std::vector<int> ids(count);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

std::vector<float> tone(std::size_t samples) {
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i)
        audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    return audio;
}

std::string expectedText(const std::vector<int>& ids) {
    std::string text;
    for (int id : ids)
        text += (text.empty() ? "w" : " w") + std::to_string(id);
    return text;
}

// [1, frames, 4] float hidden states: frame f carries the given token (channel 0) as token number f + 1
// (channel 1).
platform::neural::MultiArrayPtr hiddenOf(const std::vector<float>& tokens) {
    auto hidden = MultiArray::make({1, static_cast<std::int64_t>(tokens.size()), 4}, ElementType::Float32);
    for (std::size_t f = 0; f < tokens.size(); ++f) {
        hidden->setValueAt({0, static_cast<std::int64_t>(f), 0}, tokens[f]);
        hidden->setValueAt({0, static_cast<std::int64_t>(f), 1}, static_cast<double>(f + 1));
    }
    return hidden;
}

std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// ---- model loading and vocabulary ----

TEST(CoherePipelineLoading, VariantsNameTheirFilesAndMasks) {
    EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v2), "cohere_decoder_cache_external_v2.mlmodelc");
    EXPECT_EQ(CoherePipeline::compiledFileName(Variant::v1), "cohere_decoder_cache_external.mlmodelc");
    EXPECT_TRUE(CoherePipeline::usesStaticSelfMask(Variant::v2));
    EXPECT_FALSE(CoherePipeline::usesStaticSelfMask(Variant::v1));
    EXPECT_EQ(CoherePipeline::name(Variant::v2), "v2");
    EXPECT_EQ(CoherePipeline::name(Variant::v1), "v1");
}

TEST(CoherePipelineLoading, LoadsBothBuildsFromOneFolderAndLogsEachStep) {
    for (const Variant variant : {Variant::v2, Variant::v1}) {
        SCOPED_TRACE(CoherePipeline::name(variant));
        testing_support::LogRecorder log;
        const auto models = load(variant);
        EXPECT_EQ(models.decoderVariant(), variant);
        EXPECT_EQ(models.vocabulary().size(), 512u);
        EXPECT_EQ(models.vocabulary().at(20), "\xE2\x96\x81w20");
        EXPECT_NE(models.decoder()->description().input("k_cache_7"), nullptr);
        const fs::path decoder = modelSet() / CoherePipeline::compiledFileName(variant);
        EXPECT_EQ(log.messages("CoherePipeline"),
                  (std::vector<std::string>{
                      "Loading encoder from " + (modelSet() / "cohere_encoder.mlmodelc").string(),
                      "Loading decoder from " + decoder.string(), "Loaded vocabulary with 512 tokens"}));
        const auto copy = models; // copies share the loaded models
        EXPECT_EQ(copy.encoder(), models.encoder());
        EXPECT_EQ(&copy.vocabulary(), &models.vocabulary());
    }
}

TEST(CoherePipelineLoading, AMissingDecoderBuildIsNotReplacedByTheOther) {
    testing_support::TempDir folder;
    fs::copy(modelSet() / "cohere_encoder.mlmodelc", folder / "cohere_encoder.mlmodelc",
             fs::copy_options::recursive);
    fs::copy(modelSet() / "cohere_decoder_cache_external.mlmodelc",
             folder / "cohere_decoder_cache_external.mlmodelc", fs::copy_options::recursive);
    fs::copy(modelSet() / "vocab.json", folder / "vocab.json");
    testing_support::LogRecorder log;
    try {
        load(Variant::v2, folder.path());
        FAIL() << "loaded";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.kind(), CohereAsrError::Kind::modelNotFound);
        EXPECT_EQ(std::string(error.what()),
                  "Model not found: Decoder not found at " +
                      (folder / "cohere_decoder_cache_external_v2.mlmodelc").string() + " (variant: v2).");
    }
    EXPECT_TRUE(log.messages("CoherePipeline").empty());
    EXPECT_NO_THROW(load(Variant::v1, folder.path()));
}

TEST(CoherePipelineLoading, AMissingEncoderFailsAfterItsLogLine) {
    testing_support::TempDir folder;
    fs::copy(modelSet() / "cohere_decoder_cache_external_v2.mlmodelc",
             folder / "cohere_decoder_cache_external_v2.mlmodelc", fs::copy_options::recursive);
    testing_support::LogRecorder log;
    EXPECT_THROW(load(Variant::v2, folder.path()), platform::neural::ModelLoadError);
    EXPECT_EQ(
        log.messages("CoherePipeline"),
        std::vector<std::string>{"Loading encoder from " + (folder / "cohere_encoder.mlmodelc").string()});
}

TEST(CoherePipelineLoading, RefusesADecoderWithoutExternalCaches) {
    const fs::path plain = testing_support::onnxTestModel("cohere_plain_decoder");
    try {
        CoherePipeline::loadModels(modelSet(), plain, modelSet(), Variant::v2, ComputeUnits::cpuOnly);
        FAIL() << "loaded";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.kind(), CohereAsrError::Kind::decodingFailed);
        EXPECT_EQ(std::string(error.what()),
                  "Decoding failed: Decoder at " +
                      (plain / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                      " is not cache-external (missing k_cache_0).");
    }
}

TEST(CoherePipelineLoading, VocabularyFilesOfEveryShape) {
    struct Case {
        const char* name;
        std::string json;
        std::map<std::int64_t, std::string> want;
        const char* error; // null when it loads
    };
    const Case cases[] = {
        {"decimal keys with signs, others skipped",
         R"({"5":"a","+6":"b","-1":"c","x":"d"})",
         {{5, "a"}, {6, "b"}, {-1, "c"}},
         nullptr},
        {"keys beyond 64 bits, spaces and hex are skipped",
         R"({"9223372036854775808":"a"," 7":"b","0x10":"c","7":"d"})",
         {{7, "d"}},
         nullptr},
        {"the largest 64-bit key", R"({"9223372036854775807":"a"})", {{9223372036854775807LL, "a"}}, nullptr},
        {"an empty object", "{}", {}, nullptr},
        {"an array", R"(["a","b"])", {}, "Model not found: Invalid vocab.json format"},
        {"a number value", R"({"1":"a","2":3})", {}, "Model not found: Invalid vocab.json format"},
        {"a null value", R"({"1":null})", {}, "Model not found: Invalid vocab.json format"},
        {"a text at the top", R"("a")", {}, "Model not found: Invalid vocab.json format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error != nullptr) {
            EXPECT_EQ(messageOf([&] { CoherePipeline::parseVocabulary(c.json); }), c.error);
            continue;
        }
        const auto vocabulary = CoherePipeline::parseVocabulary(c.json);
        const std::map<std::int64_t, std::string> sorted(vocabulary.begin(), vocabulary.end());
        EXPECT_EQ(sorted, c.want);
    }
    EXPECT_THROW(CoherePipeline::parseVocabulary("{\"1\": \"a\""), nlohmann::json::parse_error);
}

TEST(CoherePipelineLoading, VocabularyFileIsReadFromItsOwnFolder) {
    testing_support::TempDir vocab;
    testing_support::writeFile(vocab / "vocab.json", R"({"5":"a","+6":"b","-1":"c","x":"d"})");
    {
        testing_support::LogRecorder log;
        const auto models = CoherePipeline::loadModels(modelSet(), modelSet(), vocab.path(), Variant::v2,
                                                       ComputeUnits::cpuOnly);
        EXPECT_EQ(models.vocabulary().size(), 3u);
        EXPECT_TRUE(log.contains("CoherePipeline", "Loaded vocabulary with 3 tokens"));
    }
    testing_support::TempDir empty;
    EXPECT_THROW(
        CoherePipeline::loadModels(modelSet(), modelSet(), empty.path(), Variant::v2, ComputeUnits::cpuOnly),
        platform::SystemError);
}

// ---- masks, caches and scores ----

TEST(CohereDecoding, ValidEncoderFrames) {
    struct Case {
        std::int64_t featureLength, encoderSeqLen, valid;
    };
    for (const Case c : {Case{3500, 438, 438}, Case{800, 438, 101}, Case{0, 438, 1}, Case{1, 438, 1},
                         Case{50, 438, 7}, Case{3500, 100, 100}, Case{-20, 438, 1}}) {
        EXPECT_EQ(CoherePipeline::encoderValidFrames(c.featureLength, c.encoderSeqLen, 3500, 438), c.valid)
            << c.featureLength << " of " << c.encoderSeqLen;
    }
}

TEST(CohereDecoding, MasksOpenAndBlockTheRightPositions) {
    for (const ElementType type : {ElementType::Float16, ElementType::Float32, ElementType::Float64}) {
        SCOPED_TRACE(static_cast<int>(type));
        struct Cross {
            std::int64_t frames, valid, open;
        };
        for (const Cross c :
             {Cross{10, 4, 4}, Cross{10, 10, 10}, Cross{10, 20, 10}, Cross{10, -3, 0}, Cross{1, 0, 0}}) {
            const auto mask = CoherePipeline::buildCrossAttentionMask(c.frames, c.valid, type);
            ASSERT_EQ(mask->shape(), (platform::neural::Shape{1, 1, 1, c.frames}));
            EXPECT_EQ(mask->type(), type);
            for (std::int64_t i = 0; i < c.frames; ++i)
                EXPECT_EQ(mask->value(i), i < c.open ? 0.0 : -10000.0) << i;
        }
        for (const int step : {0, 9, 106, 107}) {
            const auto fixed = CoherePipeline::buildSelfAttentionMask(step, true, type);
            ASSERT_EQ(fixed->shape(), (platform::neural::Shape{1, 1, 1, 108}));
            for (std::int64_t i = 0; i < 108; ++i)
                EXPECT_EQ(fixed->value(i), i <= step ? 0.0 : -10000.0) << i;
            const auto growing = CoherePipeline::buildSelfAttentionMask(step, false, type);
            ASSERT_EQ(growing->shape(), (platform::neural::Shape{1, 1, 1, step + 1}));
            for (std::int64_t i = 0; i <= step; ++i)
                EXPECT_EQ(growing->value(i), 0.0);
        }
    }
}

TEST(CohereDecoding, ZeroFillClearsEveryType) {
    for (const ElementType type :
         {ElementType::Float16, ElementType::Float32, ElementType::Int32, ElementType::Float64}) {
        auto array = MultiArray::make({2, 3, 5}, type);
        platform::neural::fill(*array, 7.0);
        CoherePipeline::zeroFill(*array);
        for (std::int64_t i = 0; i < array->count(); ++i)
            ASSERT_EQ(array->value(i), 0.0);
    }
    auto base = MultiArray::make({4, 6}, ElementType::Float32);
    platform::neural::fill(*base, 3.0);
    auto view = MultiArray::view(*base, 1, {4, 2}, {6, 2}); // every other value of each row
    CoherePipeline::zeroFill(*view);
    EXPECT_EQ(base->value(0), 3.0);
    EXPECT_EQ(base->value(1), 0.0);
    EXPECT_EQ(base->value(2), 3.0);
    EXPECT_EQ(base->value(3), 0.0);
}

TEST(CohereDecoding, LogitsOfEveryTypeReadAsFloats) {
    const std::vector<double> values{1.5, -2.0, 0.25, 1000.0};
    for (const ElementType type :
         {ElementType::Float16, ElementType::Float32, ElementType::Int32, ElementType::Float64}) {
        auto logits = MultiArray::make({1, 4}, type);
        for (std::size_t i = 0; i < values.size(); ++i)
            logits->setValue(static_cast<std::int64_t>(i), values[i]);
        const auto scores = CoherePipeline::copyLogitsFloat32(*logits);
        ASSERT_EQ(scores.size(), 4u);
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(scores[i], type == ElementType::Int32 ? std::trunc(values[i]) : values[i]);
    }
}

// ---- decoding with the tiny models ----

TEST(CohereDecoding, DecodesTheEncoderFramesWithBothBuilds) {
    for (const Variant variant : {Variant::v2, Variant::v1}) {
        SCOPED_TRACE(CoherePipeline::name(variant));
        const auto models = load(variant);
        const bool fixedMask = CoherePipeline::usesStaticSelfMask(variant);
        std::vector<float> frames(438);
        std::iota(frames.begin(), frames.end(), static_cast<float>(kFirstToken));
        const auto hidden = hiddenOf(frames);
        struct Case {
            const char* name;
            std::int64_t valid;
            Language language;
            int maxNewTokens;
            std::vector<int> want;
        };
        const Case cases[] = {
            {"valid frames end the script", 7, Language::english, 100, ascending(kFirstToken, 7)},
            {"French shifts the ids", 7, Language::french, 100, ascending(kFirstToken + 100, 7)},
            {"no new tokens still gives the first choice", 438, Language::english, 0, {kFirstToken}},
            {"one new token", 438, Language::english, 1, ascending(kFirstToken, 2)},
            {"at most 99 ids", 438, Language::english, 200, ascending(kFirstToken, 99)},
            {"the largest limit", 438, Language::english, std::numeric_limits<int>::max(),
             ascending(kFirstToken, 99)},
            {"the first frame blocked gives nothing", 0, Language::english, 100, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(CoherePipeline::decodeCacheExternal(hidden, c.valid == 0 ? 0 : c.valid, c.language,
                                                          c.maxNewTokens, 1.0f, 0, *models.decoder(),
                                                          fixedMask),
                      c.want);
        }
    }
}

TEST(CohereDecoding, RepetitionRulesSeeTheFedIdsBeforeTheCurrentOne) {
    const auto models = load(Variant::v2);
    const auto hidden = hiddenOf(std::vector<float>(438, 30.0f));
    struct Case {
        const char* name;
        float penalty;
        int ngram;
        std::vector<int> want;
    };
    // Step 10 feeds 30 but sees only the prompt; from step 11 on 30 is in the history.
    const Case cases[] = {
        {"no rules", 1.0f, 0, {30, 30, 30, 30}},
        {"no repeated id", 1.0f, 1, {30, 30, 29, 29}},
        {"penalty", 3.0f, 0, {30, 30, 29, 29}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CoherePipeline::decodeCacheExternal(hidden, 4, Language::english, 100, c.penalty, c.ngram,
                                                      *models.decoder(), true),
                  c.want);
    }
}

TEST(CohereDecoding, AWrongMaskForTheBuildEndsAtOnce) {
    // The static build's model refuses a growing mask outright; the growing build sees a static mask as too
    // many positions and ends.
    const auto v1 = load(Variant::v1);
    std::vector<float> frames(438);
    std::iota(frames.begin(), frames.end(), static_cast<float>(kFirstToken));
    EXPECT_EQ(CoherePipeline::decodeCacheExternal(hiddenOf(frames), 438, Language::english, 50, 1.0f, 0,
                                                  *v1.decoder(), true),
              std::vector<int>{});
    const auto v2 = load(Variant::v2);
    EXPECT_THROW(CoherePipeline::decodeCacheExternal(hiddenOf(frames), 438, Language::english, 50, 1.0f, 0,
                                                     *v2.decoder(), false),
                 platform::neural::PredictionError);
}

TEST(CohereDecoding, RefusesUnusableArguments) {
    const auto models = load(Variant::v2);
    const auto hidden = hiddenOf(std::vector<float>(438, 30.0f));
    EXPECT_EQ(messageOf([&] {
                  CoherePipeline::decodeCacheExternal(hidden, 438, Language::english, -1, 1.0f, 0,
                                                      *models.decoder(), true);
              }),
              "Invalid input: maxNewTokens must be at least 0, not -1.");
    EXPECT_EQ(messageOf([&] {
                  CoherePipeline::decodeCacheExternal(hidden, 438, Language::english, -11, 1.0f, 0,
                                                      *models.decoder(), true);
              }),
              "Invalid input: maxNewTokens must be at least 0, not -11.");
    const auto flat = MultiArray::make({438}, ElementType::Float32);
    EXPECT_EQ(messageOf([&] {
                  CoherePipeline::decodeCacheExternal(flat, 438, Language::english, 5, 1.0f, 0,
                                                      *models.decoder(), true);
              }),
              "Decoding failed: The encoder output needs at least one frame in dimension 1.");
    const std::vector<std::vector<float>> tooFewRows(127, std::vector<float>(3500));
    EXPECT_EQ(messageOf([&] { CoherePipeline::runEncoder(tooFewRows, 10, *models.encoder()); }),
              "Invalid input: The encoder takes 128 mel rows, not 127.");
    const std::vector<std::vector<float>> fullRows(128, std::vector<float>(3500));
    for (const std::int64_t length : {std::int64_t{-1}, std::int64_t{3501}, std::int64_t{1} << 40}) {
        EXPECT_EQ(messageOf([&] { CoherePipeline::runEncoder(fullRows, length, *models.encoder()); }),
                  "Invalid input: The valid frame count " + std::to_string(length) + " lies outside 0…3500.");
    }
    std::vector<std::vector<float>> shortRow(128, std::vector<float>(3500));
    shortRow[5].resize(3499);
    EXPECT_EQ(messageOf([&] { CoherePipeline::runEncoder(shortRow, 10, *models.encoder()); }),
              "Invalid input: Mel row 5 holds 3499 frames; the encoder takes 3500.");
}

TEST(CohereDecoding, EncoderRunsOnTheFirst3500Frames) {
    const auto models = load(Variant::v2);
    std::vector<std::vector<float>> mel(128, std::vector<float>(3600, 0.0f));
    mel[1][8] = 1.5f;
    mel[0][3496] = -2.5f;
    const auto encoded = CoherePipeline::runEncoder(mel, 800, *models.encoder());
    ASSERT_EQ(encoded.hidden->shape(), (platform::neural::Shape{1, 438, 4}));
    EXPECT_EQ(encoded.encoderValidFrames, 101);
    EXPECT_EQ(encoded.hidden->valueAt({0, 0, 0}), 20.0);
    EXPECT_EQ(encoded.hidden->valueAt({0, 1, 1}), 2.0); // token number 2
    EXPECT_EQ(encoded.hidden->valueAt({0, 1, 3}), 1.5); // channels 2-3 carry bins 0-1
    EXPECT_EQ(encoded.hidden->valueAt({0, 437, 2}), -2.5);
}

// ---- transcription ----

TEST(CohereTranscription, ShortAudioWithBothBuildsAndLanguages) {
    const CoherePipeline pipeline(
        std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::defaults()));
    for (const Variant variant : {Variant::v2, Variant::v1}) {
        const auto models = load(variant);
        for (const auto& [language, first] :
             {std::pair{Language::english, kFirstToken}, std::pair{Language::french, kFirstToken + 100}}) {
            SCOPED_TRACE(std::string(CoherePipeline::name(variant)) + " " +
                         std::string(platform::toString(language)));
            // 8000 samples: 50 feature frames, 7 encoder frames.
            const auto result = pipeline.transcribe(tone(8000), models, language, 100, 1.0f, 0);
            EXPECT_EQ(result.tokenIds, ascending(first, 7));
            EXPECT_EQ(result.text, expectedText(ascending(first, 7)));
            EXPECT_GE(result.encoderSeconds, 0.0);
            EXPECT_GE(result.decoderSeconds, 0.0);
            EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
        }
    }
}

TEST(CohereTranscription, AudioLengthsAtTheEdges) {
    const CoherePipeline pipeline(
        std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::defaults()));
    const auto models = load(Variant::v2);
    struct Case {
        const char* name;
        std::size_t samples;
        std::size_t ids; // 0 with an error
    };
    const Case cases[] = {
        {"empty", 0, 0},
        {"159 samples", 159, 0},
        {"160 samples: one feature frame", 160, 1},
        {"40 s: the first 35 s decoded", 640000, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ids == 0) {
            EXPECT_EQ(messageOf([&] {
                          pipeline.transcribe(tone(c.samples), models, Language::english, 200, 1.0f, 0);
                      }),
                      "Invalid input: Audio too short to extract mel features");
            EXPECT_EQ(messageOf([&] {
                          pipeline.transcribeLong(tone(c.samples), models, Language::english, 200, 1.0f, 0);
                      }),
                      "Invalid input: Audio too short to extract mel features");
            continue;
        }
        EXPECT_EQ(pipeline.transcribe(tone(c.samples), models, Language::english, 200, 1.0f, 0).tokenIds,
                  ascending(kFirstToken, c.ids));
    }
}

TEST(CohereTranscription, SamplesThatAreNotNumbersAreNamedBeforeAnyModelRuns) {
    const CoherePipeline pipeline(
        std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::defaults()));
    const auto models = load(Variant::v2);
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        std::vector<float> audio = tone(8000);
        audio[5000] = bad;
        EXPECT_EQ(messageOf([&] { pipeline.transcribe(audio, models, Language::english, 10, 1.0f, 0); }),
                  "Invalid input: Sample 5000 is not a finite number.");
        std::vector<float> longAudio = tone(600000);
        longAudio[599999] = bad;
        EXPECT_EQ(
            messageOf([&] { pipeline.transcribeLong(longAudio, models, Language::english, 10, 1.0f, 0); }),
            "Invalid input: Sample 599999 is not a finite number.");
    }
    EXPECT_EQ(messageOf([&] { pipeline.transcribe(tone(8000), models, Language::english, -5, 1.0f, 0); }),
              "Invalid input: maxNewTokens must be at least 0, not -5.");
}

TEST(CohereTranscription, LongAudioInOverlappingWindows) {
    const CoherePipeline pipeline(
        std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::defaults()));
    const auto models = load(Variant::v2);
    // A full window gives 99 ids (20…118); a last window of 80001 samples 500 feature frames, so 63 (20…82).
    // The tiny set's windows share no run of ids, so they are joined whole.
    const auto full = ascending(kFirstToken, 99);
    const auto shortLast = ascending(kFirstToken, 63);
    const auto join = [](std::vector<std::vector<int>> windows) {
        std::vector<int> all;
        for (const auto& ids : windows)
            all.insert(all.end(), ids.begin(), ids.end());
        return all;
    };
    struct Case {
        const char* name;
        std::size_t samples;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"exactly one window", 560000, full},
        {"one sample more: two windows", 560001, join({full, shortLast})},
        {"65 s: two windows", 1040000, join({full, full})},
        {"one sample more: three", 1040001, join({full, full, shortLast})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = pipeline.transcribeLong(tone(c.samples), models, Language::english, 200, 1.0f, 0);
        EXPECT_EQ(result.tokenIds, c.want);
        EXPECT_EQ(result.text, expectedText(c.want));
    }
}

TEST(CohereTranscription, MergeJoinsStreamsAtTheirLongestCommonRun) {
    struct Case {
        const char* name;
        std::vector<int> prefix, suffix;
        std::size_t window, minMatch;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"overlap dropped", {1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 32, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"a run of 3 is too short", {1, 2, 3, 4}, {2, 3, 4, 9}, 32, 4, {1, 2, 3, 4, 2, 3, 4, 9}},
        {"the prefix stays whole", {9, 1, 2, 3, 4, 8}, {1, 2, 3, 4, 5}, 32, 4, {9, 1, 2, 3, 4, 8, 5}},
        {"the earlier of equal runs in the head",
         {1, 2, 3, 4},
         {1, 2, 3, 4, 7, 1, 2, 3, 4, 8},
         32,
         4,
         {1, 2, 3, 4, 7, 1, 2, 3, 4, 8}},
        {"empty prefix", {}, {1, 2}, 32, 4, {1, 2}},
        {"empty suffix", {1, 2}, {}, 32, 4, {1, 2}},
        {"runs beyond the window are not seen",
         {1, 2, 3, 4, 5, 6, 7},
         {1, 2, 3, 4, 9},
         3,
         2,
         {1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 9}},
        {"a run inside the window", {1, 2, 3, 4, 5, 6, 7}, {5, 6, 7, 9}, 3, 2, {1, 2, 3, 4, 5, 6, 7, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CoherePipeline::mergeTokenStreams(c.prefix, c.suffix, c.window, c.minMatch), c.want);
    }
}

TEST(CohereTranscription, APipelineNeedsAFrontEnd) {
    EXPECT_THROW(CoherePipeline(nullptr), std::invalid_argument);
}

} // namespace
} // namespace corvenna

namespace corvenna {
namespace {

TEST(CohereTranscription, AStopRequestEndsTheCall) {
    const CoherePipeline pipeline(
        std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::defaults()));
    const auto models = load(Variant::v2);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(pipeline.transcribe(tone(8000), models, Language::english, 10, 1.0f, 0, stopped.get_token()),
                 platform::CancellationError);
    EXPECT_THROW(
        pipeline.transcribeLong(tone(600000), models, Language::english, 10, 1.0f, 0, stopped.get_token()),
        platform::CancellationError);
    const auto hidden = hiddenOf(std::vector<float>(438, 30.0f));
    EXPECT_THROW(CoherePipeline::decodeCacheExternal(hidden, 4, Language::english, 10, 1.0f, 0,
                                                     *models.decoder(), true, stopped.get_token()),
                 platform::CancellationError);
}

} // namespace
} // namespace corvenna

namespace corvenna {
namespace {

// A script of `tokens` tones of codes 14-31, one 80-ms frame each with five silent frames between.
testing_support::StreamingToneScript toneScript(std::int64_t frames, std::size_t tokens, unsigned seed) {
    testing_support::StreamingToneScript script(frames, 0.001, seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> code(14, 31);
    std::vector<int> codes(tokens);
    for (int& c : codes)
        c = code(random);
    script.sentence(2, codes, 5);
    return script;
}

std::vector<int> toneIds(const testing_support::StreamingToneScript& script, int shift) {
    std::vector<int> ids;
    for (const auto code : script.expectedTokens)
        ids.push_back(static_cast<int>(code) + 100 + shift);
    return ids;
}

CoherePipeline::LoadedModels loadTones(Variant variant) {
    return CoherePipeline::loadModels(testing_support::onnxTestModel("cohere_tones"), modelSet(), modelSet(),
                                      variant, ComputeUnits::cpuOnly);
}

TEST(CohereTranscription, ToneScriptsDecodeExactlyWithBothBuildsAndLanguages) {
    const CoherePipeline pipeline(
        std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::defaults()));
    // 60 tokens in 30 s.
    const auto script = toneScript(375, 60, 11);
    for (const Variant variant : {Variant::v2, Variant::v1}) {
        const auto models = loadTones(variant);
        for (const auto& [language, shift] :
             {std::pair{Language::english, 0}, std::pair{Language::french, 100}}) {
            SCOPED_TRACE(std::string(CoherePipeline::name(variant)) + " " +
                         std::string(platform::toString(language)));
            const auto result = pipeline.transcribe(script.samples(), models, language, 100, 1.0f, 0);
            EXPECT_EQ(result.tokenIds, toneIds(script, shift));
            EXPECT_EQ(result.text, expectedText(toneIds(script, shift)));
        }
    }
}

TEST(CohereTranscription, TwoCallsOnOnePipelineAtOnceMatchSerialOnes) {
    const CoherePipeline pipeline(
        std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::defaults()));
    const auto models = loadTones(Variant::v2);
    const auto first = toneScript(375, 60, 21), second = toneScript(300, 45, 22);
    std::vector<int> firstIds, secondIds;
    {
        std::jthread one([&] {
            firstIds = pipeline.transcribe(first.samples(), models, Language::english, 100, 1.0f, 0).tokenIds;
        });
        std::jthread two([&] {
            secondIds =
                pipeline.transcribe(second.samples(), models, Language::french, 100, 1.0f, 0).tokenIds;
        });
    }
    EXPECT_EQ(firstIds, toneIds(first, 0));
    EXPECT_EQ(secondIds, toneIds(second, 100));
}

TEST(CohereTranscription, TenMinutesOfToneScriptJoinAtTheOverlaps) {
    const CoherePipeline pipeline(
        std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::defaults()));
    // 7500 frames of 80 ms, a token every 480 ms: 20 windows of about 73 tokens, about 10 in each overlap.
    const auto script = toneScript(7500, 1248, 5);
    for (const Variant variant : {Variant::v2, Variant::v1}) {
        SCOPED_TRACE(CoherePipeline::name(variant));
        const auto result =
            pipeline.transcribeLong(script.samples(), loadTones(variant), Language::english, 100, 1.0f, 0);
        EXPECT_EQ(result.tokenIds, toneIds(script, 0));
        EXPECT_GT(result.encoderSeconds, 0.0);
        EXPECT_GT(result.decoderSeconds, 0.0);
    }
}

} // namespace
} // namespace corvenna
