#include "engine/synthesis/kokoro/kokoro_ane_v3_arrays.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_pipeline.h"
#include "platform/task.h"
#include "testing/temp_dir.h"
#include "testing/tiny_kokoro_models.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace tiny = testing_support::kokoro;
using testing_support::TempDir;

std::vector<float> styleRow(std::int64_t phonemes) {
    const auto pack = tiny::voicePack();
    const auto [styleS, styleTimbre] = pack.slice(phonemes);
    std::vector<float> style(styleTimbre.begin(), styleTimbre.end());
    style.insert(style.end(), styleS.begin(), styleS.end());
    return style;
}

// 0, then `tokens`, then 0.
std::vector<std::int32_t> piece(std::vector<std::int32_t> tokens) {
    tokens.insert(tokens.begin(), 0);
    tokens.push_back(0);
    return tokens;
}

// Ids whose frames add up to `frames` (tokens of 3 frames, then one to make up the rest).
std::vector<std::int32_t> forFrames(std::int64_t frames) {
    std::vector<std::int32_t> tokens;
    std::int64_t left = frames - 2;
    while (left > 3 || left == 3) {
        tokens.push_back(2);
        left -= 3;
    }
    if (left == 1)
        tokens.push_back(3);
    if (left == 2)
        tokens.push_back(1);
    return piece(tokens);
}

std::vector<std::int32_t> counted(std::size_t ids) {
    std::vector<std::int32_t> tokens;
    for (std::size_t i = 0; i + 2 < ids; ++i)
        tokens.push_back(static_cast<std::int32_t>(1 + (i * 5) % 31));
    return piece(tokens);
}

fs::path copyOfSet(const TempDir& dir) {
    const auto copy = dir / "v3";
    fs::copy(tiny::modelSet("v3"), copy, fs::copy_options::recursive);
    return copy;
}

KokoroAneV3Pipeline pipelineIn(const fs::path& root) {
    return KokoroAneV3Pipeline(root / "base", root / "fast", root / "decoder");
}

const KokoroAneV3Pipeline& shared() {
    static const KokoroAneV3Pipeline pipeline = pipelineIn(tiny::modelSet("v3"));
    return pipeline;
}

void expectRendering(const KokoroAneV3Pipeline::Result& result, const std::vector<std::int32_t>& ids) {
    const auto phonemes = static_cast<std::int64_t>(ids.size()) - 2;
    const auto frames = tiny::durations(ids);
    EXPECT_EQ(result.predictedDurations, frames);
    const auto expected = tiny::rendering(ids, frames, tiny::amplitude(phonemes));
    ASSERT_EQ(result.samples.size(), expected.size());
    float worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(result.samples[i] - expected[i]));
    EXPECT_LE(worst, 2e-7F);
}

template <class Body> std::pair<KokoroAneV3Error::Kind, std::string> thrown(Body body) {
    try {
        body();
    } catch (const KokoroAneV3Error& error) {
        return {error.kind(), error.what()};
    }
    ADD_FAILURE() << "no KokoroAneV3Error";
    return {KokoroAneV3Error::Kind::invalidInput, ""};
}

TEST(KokoroAneV3Pipeline, BucketsComeFromModelEntriesAfterThePrefix) {
    TempDir dir;
    for (const char* name : {"KokoroAlbert_32.mlmodelc", "KokoroAlbert_32.mlpackage",
                             "KokoroAlbert_64.mlpackage", "KokoroAlbert_.mlmodelc", "KokoroAlbert_x.mlmodelc",
                             "KokoroAlbert_48.onnx", "KokoroAlbert_16x.mlpackage", "Other_8.mlmodelc"})
        fs::create_directories(dir / name);
    EXPECT_EQ(KokoroAneV3Pipeline::buckets(dir.path(), "KokoroAlbert_"), (std::vector<std::int64_t>{32, 64}));
    EXPECT_EQ(shared().albertBuckets(), (std::vector<std::int64_t>{32, 64}));
    EXPECT_EQ(shared().decoderBuckets(), (std::vector<std::int64_t>{120, 200}));
}

TEST(KokoroAneV3Pipeline, EncoderBucketByTokenCount) {
    struct Case {
        std::size_t ids;
        const char* encoder;
    };
    for (const auto& c : {Case{20, "Albert_32"}, Case{64, "Albert_64"}, Case{65, "Albert"}}) {
        SCOPED_TRACE(c.ids);
        const auto ids = counted(c.ids);
        const auto result = shared().synthesize(ids, styleRow(static_cast<std::int64_t>(c.ids) - 2), 1);
        EXPECT_EQ(result.timings.count(c.encoder), 1U);
        EXPECT_EQ(result.timings.size(), 7U);
        expectRendering(result, ids);
    }
}

TEST(KokoroAneV3Pipeline, DecoderBucketByFrameCount) {
    struct Case {
        std::int64_t frames;
        const char* decoder; // none: the flexible path
    };
    for (const auto& c : {Case{120, "Decoder_120"}, Case{121, "Decoder_200"}, Case{201, nullptr}}) {
        SCOPED_TRACE(c.frames);
        const auto ids = forFrames(c.frames);
        const auto result = shared().synthesize(ids, styleRow(static_cast<std::int64_t>(ids.size()) - 2), 1);
        EXPECT_EQ(result.acousticFrames, c.frames);
        EXPECT_EQ(result.usedFastVocoder, c.decoder != nullptr);
        EXPECT_EQ(result.timings.count("NativeSource"), c.decoder ? 1U : 0U);
        if (c.decoder) {
            EXPECT_EQ(result.timings.count(c.decoder), 1U);
            EXPECT_EQ(result.timings.count("SourceGenerator"), 1U);
            EXPECT_EQ(result.timings.count("Vocoder"), 0U);
        } else {
            EXPECT_EQ(result.timings.count("Tail"), 1U);
        }
        expectRendering(result, ids);
    }
}

TEST(KokoroAneV3Pipeline, EverySourceGeneratorForm) {
    TempDir dir;
    const auto root = copyOfSet(dir);
    for (const char* form : {"weights_row", "weights_column", "ref_s", "x_pre"}) {
        SCOPED_TRACE(form);
        const auto target = root / "fast" / "KokoroSourceGenerator.mlmodelc";
        fs::remove_all(target);
        fs::copy(tiny::modelSet("v3-variants") / ("generator_" + std::string(form) + ".mlmodelc"), target,
                 fs::copy_options::recursive);
        const auto pipeline = pipelineIn(root);
        const auto ids = counted(12);
        const auto result = pipeline.synthesize(ids, styleRow(10), 1);
        EXPECT_TRUE(result.usedFastVocoder);
        EXPECT_EQ(result.timings.count("Tail"), std::string(form) == "x_pre" ? 1U : 0U);
        expectRendering(result, ids);
    }
}

TEST(KokoroAneV3Pipeline, InputsOutOfRangeAreRefused) {
    const auto ids = counted(6);
    const auto style = styleRow(4);
    auto withInfinity = style;
    withInfinity[200] = std::numeric_limits<float>::infinity();
    const std::vector<std::int32_t> one{0}, high{0, 178, 0}, negative{0, -1, 0};
    struct Case {
        std::vector<std::int32_t> ids;
        std::vector<float> style;
        float speed;
    };
    const Case cases[] = {
        {one, style, 1},
        {counted(513), style, 1},
        {high, style, 1},
        {negative, style, 1},
        {ids, std::vector<float>(style.begin(), style.end() - 1), 1},
        {ids, withInfinity, 1},
        {ids, style, 0},
        {ids, style, -1},
        {ids, style, 70000},
        {ids, style, std::numeric_limits<float>::quiet_NaN()},
    };
    for (const auto& c : cases) {
        const auto [kind, text] = thrown([&] { shared().synthesize(c.ids, c.style, c.speed); });
        EXPECT_EQ(kind, KokoroAneV3Error::Kind::invalidInput);
        EXPECT_EQ(text, "Expected 2...512 valid tokens, finite 256-value style and positive speed");
    }
    EXPECT_NO_THROW(shared().synthesize(ids, style, 65504));
}

TEST(KokoroAneV3Pipeline, ResizeTimeCutsOrPadsTheLastAxis) {
    std::vector<float> values(40);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i);
    const auto array = KokoroAneV3Arrays::float16Array({1, 4, 10}, values);
    const auto cut = KokoroAneV3Arrays::readFloats(*KokoroAneV3Pipeline::resizeTime(*array, 6));
    ASSERT_EQ(cut.size(), 24U);
    EXPECT_EQ(cut[6], 10);
    EXPECT_EQ(cut[23], 35);
    const auto padded = KokoroAneV3Pipeline::resizeTime(*array, 12);
    EXPECT_EQ(padded->shape(), (platform::neural::Shape{1, 4, 12}));
    const auto paddedValues = KokoroAneV3Arrays::readFloats(*padded);
    EXPECT_EQ(paddedValues[9], 9);
    EXPECT_EQ(paddedValues[10], 0);
    EXPECT_EQ(paddedValues[11], 0);
    EXPECT_EQ(paddedValues[12], 10);
    const auto flat = KokoroAneV3Arrays::float16Array({1, 10}, std::span(values).first(10));
    EXPECT_EQ(KokoroAneV3Pipeline::resizeTime(*flat, 3)->shape(), (platform::neural::Shape{1, 3}));
    for (const auto& bad :
         {KokoroAneV3Arrays::float32Array({1, 4, 10}, values),
          KokoroAneV3Arrays::float16Array({2, 20}, values), KokoroAneV3Arrays::float16Array({40}, values)}) {
        const auto [kind, text] = thrown([&] { KokoroAneV3Pipeline::resizeTime(*bad, 6); });
        EXPECT_EQ(text, "Invalid resize shape");
    }
    EXPECT_EQ(thrown([&] { KokoroAneV3Pipeline::resizeTime(*array, 0); }).second, "Invalid resize shape");
}

TEST(KokoroAneV3Pipeline, BrokenModelOutputsAreRefusedWithoutReadingPastThem) {
    struct Case {
        const char* variant;
        const char* target;
        std::int64_t frames;
        std::string message;
    };
    const Case cases[] = {
        {"albert_32_short", "fast/KokoroAlbert_32.mlmodelc", 40, "Invalid encoder output"},
        {"post_albert_short", "base/KokoroPostAlbert.mlmodelc", 40, "Invalid predicted durations"},
        {"post_albert_nan", "base/KokoroPostAlbert.mlmodelc", 40, "Invalid predicted durations"},
        {"prosody_short", "base/KokoroProsody_v2.mlmodelc", 40, "Invalid pitch output"},
        {"tail_short", "base/KokoroTail_v2.mlmodelc", 201, "Invalid audio output"},
        {"tail_nan", "base/KokoroTail_v2.mlmodelc", 201, "Invalid audio output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        TempDir dir;
        const auto root = copyOfSet(dir);
        fs::remove_all(root / c.target);
        fs::copy(tiny::modelSet("v3-variants") / (std::string(c.variant) + ".mlmodelc"), root / c.target,
                 fs::copy_options::recursive);
        const auto pipeline = pipelineIn(root);
        const auto ids = forFrames(c.frames);
        const auto [kind, text] = thrown([&] { pipeline.synthesize(ids, styleRow(5), 1); });
        EXPECT_EQ(kind, KokoroAneV3Error::Kind::invalidInput);
        EXPECT_EQ(text, c.message);
    }
}

TEST(KokoroAneV3Pipeline, FramesOutsideTwoToTwoThousandAreRefused) {
    const auto [kind, text] = thrown([&] { shared().synthesize(counted(510), styleRow(510), 0.5F); });
    EXPECT_EQ(text, "Audio exceeds 2000-frame limit");
}

TEST(KokoroAneV3Pipeline, MissingModelsAndBuckets) {
    TempDir dir;
    auto root = copyOfSet(dir);
    fs::remove_all(root / "base" / "KokoroTail_v2.mlmodelc");
    auto [kind, text] = thrown([&] { pipelineIn(root); });
    EXPECT_EQ(kind, KokoroAneV3Error::Kind::missingModel);
    EXPECT_EQ(text, "KokoroTail_v2");
    for (const auto& entry : fs::directory_iterator(root / "decoder"))
        fs::remove_all(entry.path());
    std::tie(kind, text) = thrown([&] { pipelineIn(root); });
    EXPECT_EQ(text, "Static buckets");
}

TEST(KokoroAneV3Pipeline, APackageIsCompiledOnceBesideItself) {
    TempDir dir;
    const auto root = copyOfSet(dir);
    const auto compiled = root / "base" / "KokoroNoise_v2.mlmodelc";
    const auto package = root / "base" / "KokoroNoise_v2.mlpackage";
    fs::rename(compiled, package);
    pipelineIn(root);
    EXPECT_TRUE(fs::exists(compiled / "model.onnx"));
    for (const auto& entry : fs::directory_iterator(root / "base"))
        EXPECT_EQ(entry.path().string().find(".mlmodelc."), std::string::npos) << entry.path();
    // The compiled copy is preferred: a package that no longer compiles does not matter.
    fs::remove_all(package);
    fs::create_directories(package);
    const auto pipeline = pipelineIn(root);
    const auto ids = forFrames(201);
    expectRendering(pipeline.synthesize(ids, styleRow(static_cast<std::int64_t>(ids.size()) - 2), 1), ids);
}

TEST(KokoroAneV3Pipeline, AStopRequestEndsTheRunAndTheLockIsFreed) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(shared().synthesize(counted(6), styleRow(4), 1, stop.get_token()),
                 platform::CancellationError);
    EXPECT_NO_THROW(shared().synthesize(counted(6), styleRow(4), 1));
}

} // namespace
} // namespace corvenna
