#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/offline_embedding_extractor.h"
#include "engine/diarization/offline/silence_aware_fbank.h"
#include "engine/diarization/offline/weight_interpolation.h"
#include "testing/failure_message.h"
#include "testing/tiny_offline_diarizer.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayConstraint;
using platform::neural::Shape;
using testing_support::tinyOfflineDiarizerModels;

OfflineEmbeddingExtractor extractor(OfflineDiarizerConfig config = {}) {
    const auto& m = tinyOfflineDiarizerModels();
    return OfflineEmbeddingExtractor(m.fbankModel, m.embeddingModel, PLDATransform(m.pldaRhoModel, m.pldaPsi),
                                     std::move(config));
}

double cosine(const std::vector<float>& a, const std::vector<float>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

TEST(OfflineEmbeddingExtractor, TakesItsShapesFromTheModels) {
    const auto e = extractor();
    EXPECT_EQ(e.fbankInputShape(), (Shape{1, 1, 160000}));
    EXPECT_EQ(e.weightInputShape(), (Shape{1, 998}));
    EXPECT_EQ(e.audioSampleCount(), 160000);
    EXPECT_EQ(e.weightFrameCount(), 998);
    EXPECT_EQ(e.modelBatchLimit(), 32);
    OfflineDiarizerConfig config;
    config.embedding.batchSize = 0;
    EXPECT_EQ(extractor(config).modelBatchLimit(), 1);
    config.embedding.batchSize = 64;
    EXPECT_EQ(extractor(config).modelBatchLimit(), 32);
}

TEST(OfflineEmbeddingExtractor, ShapeRules) {
    using E = OfflineEmbeddingExtractor;
    MultiArrayConstraint stated{{1, 1, 160000}, ElementType::Float32, {}, {}};
    EXPECT_EQ(E::resolveElementCount(&stated, 7), 160000);
    MultiArrayConstraint zeroLast{{1, 160000, 0}, ElementType::Float32, {}, {}};
    EXPECT_EQ(E::resolveElementCount(&zeroLast, 7), 160000);
    EXPECT_EQ(E::resolveElementCount(nullptr, 7), 7);
    MultiArrayConstraint empty{{}, ElementType::Float32, {}, {}};
    EXPECT_EQ(E::resolveElementCount(&empty, 589), 589);
    EXPECT_EQ(E::dimensionHint(&empty), 0);
    EXPECT_EQ(E::sanitizedShape(&empty, Shape{1, 589}), (Shape{1, 589}));
    MultiArrayConstraint ranged{{}, ElementType::Float32, {}, {{0, -1}, {4, 8}}};
    EXPECT_EQ(E::dimensionHint(&ranged), 2);
    EXPECT_EQ(E::sanitizedShape(&ranged, Shape{3, 9}), (Shape{3, 4}));
    MultiArrayConstraint enumerated{{1, 5}, ElementType::Float32, {{1, 2, 3}}, {}};
    EXPECT_EQ(E::dimensionHint(&enumerated), 3);
    EXPECT_EQ(E::sanitizedShape(&enumerated, Shape{}), (Shape{1, 2, 3}));
    EXPECT_EQ(E::sanitizedShape(Shape{0, 5, -1}, Shape{2}), (Shape{2, 5, 2}));
    EXPECT_EQ(E::sanitizedShape(Shape{0}, Shape{}), (Shape{1}));
}

TEST(OfflineEmbeddingExtractor, AModelWithoutARequiredFeatureIsRefused) {
    const auto& m = tinyOfflineDiarizerModels();
    const auto waveform =
        testing_support::loadTinyModel(testing_support::brokenOfflineDiarizerModel("FBankWaveform.mlmodelc"));
    EXPECT_EQ(
        testing_support::failureMessage([&] {
            OfflineEmbeddingExtractor(waveform, m.embeddingModel, PLDATransform(m.pldaRhoModel, {}), {});
        }),
        "Processing failed: FBANK model is missing `audio` multiarray input; required for offline pipeline");
    EXPECT_EQ(testing_support::failureMessage([&] {
                  OfflineEmbeddingExtractor(m.fbankModel, m.fbankModel, PLDATransform(m.pldaRhoModel, {}),
                                            {});
              }),
              "Processing failed: Embedding model missing `fbank_features` multiarray input");
    EXPECT_EQ(
        testing_support::failureMessage([&] {
            OfflineEmbeddingExtractor(m.embeddingModel, m.embeddingModel, PLDATransform(m.pldaRhoModel, {}),
                                      {});
        }),
        "Processing failed: FBANK model is missing `audio` multiarray input; required for offline pipeline");
}

TEST(SilenceAwareFbank, SilentFramesAreWhollyZero) {
    std::vector<float> audio(800, 0.0f);
    audio.resize(2000, 0.5f);
    const auto silent = SilenceAwareFbank::silentFrames(audio, 6);
    EXPECT_EQ(silent, (std::vector<bool>{true, true, true, false, false, false}));
    EXPECT_TRUE(SilenceAwareFbank::silentFrames(audio, 0).empty());
    // A window past the audio is silent; one that reaches a single non-zero sample is not.
    std::vector<float> one(161, 0.0f);
    one[160] = 1;
    EXPECT_EQ(SilenceAwareFbank::silentFrames(one, 3), (std::vector<bool>{false, false, true}));
}

TEST(WeightInterpolation, ResamplesLinearly) {
    const WeightInterpolation::InterpolationCoefficients up(2, 4);
    EXPECT_EQ(up.interpolate(std::vector<float>{0, 1}), (std::vector<float>{0, 0.25f, 0.75f, 1}));
    const WeightInterpolation::InterpolationCoefficients same(3, 3);
    EXPECT_EQ(same.interpolate(std::vector<float>{0.2f, 0.7f, 0.1f}), (std::vector<float>{0.2f, 0.7f, 0.1f}));
    EXPECT_TRUE(up.interpolate(std::vector<float>{}).empty());
    EXPECT_THROW(up.interpolate(std::vector<float>{1}), std::invalid_argument);
    EXPECT_THROW(WeightInterpolation::InterpolationCoefficients(0, 4), std::invalid_argument);
}

TEST(OfflineEmbeddingExtractor, TiledWindow) {
    EXPECT_EQ(OfflineEmbeddingExtractor::tiledWindow(std::vector<float>{1, 2, 3}, 7),
              (std::vector<float>{1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(OfflineEmbeddingExtractor::tiledWindow(std::vector<float>{}, 3), (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(OfflineEmbeddingExtractor::tiledWindow(std::vector<float>{1}, 0).empty());
}

TEST(OfflineEmbeddingExtractor, RecenteringUsesOnlyTheFramesWithSignal) {
    auto audio = MultiArray::make({1, 1, 2000}, ElementType::Float32);
    for (std::int64_t i = 800; i < 2000; ++i)
        audio->setValue(i, 0.3);
    auto features = MultiArray::make({1, 1, 2, 6}, ElementType::Float32);
    for (std::int64_t i = 0; i < 12; ++i)
        features->setValue(i, static_cast<double>(i));
    OfflineEmbeddingExtractor::recenterOnSignal(*features, *audio);
    // Row 0 holds 0...5; frames 3, 4, 5 carry signal, mean 4.
    EXPECT_EQ(features->valueAt({0, 0, 0, 0}), -4);
    EXPECT_EQ(features->valueAt({0, 0, 0, 5}), 1);
    EXPECT_EQ(features->valueAt({0, 0, 1, 3}), 9 - 10);
    // All silent, or no silent frame at all: unchanged.
    auto quiet = MultiArray::make({1, 1, 2000}, ElementType::Float32);
    auto copy = platform::neural::copyOf(*features);
    OfflineEmbeddingExtractor::recenterOnSignal(*features, *quiet);
    EXPECT_EQ(platform::neural::floatValues(*features), platform::neural::floatValues(*copy));
}

TEST(OfflineEmbeddingExtractor, SpanEmbeddingsFollowTheToneAndRefuseEmptySpans) {
    const auto e = extractor();
    const ArrayAudioSampleSource source(testing_support::toneScript({{0, 0, 4}, {2, 4, 8}}, 8));
    const auto a = e.embedSpan(source, 0.5, 2.5);
    const auto a2 = e.embedSpan(source, 1.0, 3.5);
    const auto c = e.embedSpan(source, 5.0, 7.0);
    ASSERT_EQ(a.size(), 256u);
    EXPECT_GT(cosine(a, a2), 0.9);
    EXPECT_LT(std::fabs(cosine(a, c)), 0.2);
    EXPECT_EQ(testing_support::failureMessage([&] { e.embedSpan(source, 3.0, 2.0); }),
              "Processing failed: embedSpan: empty span [3.0s, 2.0s)");
    EXPECT_EQ(testing_support::failureMessage([&] { e.embedSpan(source, 8.0, 9.0); }),
              "Processing failed: embedSpan: empty span [8.0s, 9.0s)");
    EXPECT_EQ(testing_support::failureMessage([&] { e.embedSpan(source, NAN, 1.0); }),
              "Processing failed: embedSpan: empty span [nans, 1.0s)");
    EXPECT_EQ(testing_support::failureMessage([&] { e.embedSpan(source, 0, INFINITY); }),
              "Processing failed: embedSpan: empty span [0.0s, infs)");
}

TEST(OfflineEmbeddingExtractor, TheTinyFilterBankIsTheLogPowerAtItsFrequencies) {
    // Frame f of row r: ln(1 + (Σ x cos)^2 + (Σ x sin)^2) over samples 160 f ... 160 f + 399, at 1000 Hz for
    // row 0 and 500 Hz for row 3; computed here in double precision.
    const auto samples = testing_support::toneScript({{0, 0, 10}}, 10);
    const auto e = extractor();
    const auto features =
        e.runFbankModel(e.prepareFbankInput(samples, static_cast<std::int64_t>(samples.size())));
    ASSERT_EQ(features->shape(), (Shape{1, 1, 8, 998}));
    const auto direct = [&](double frequency, std::int64_t frame) {
        double c = 0, s = 0;
        for (int n = 0; n < 400; ++n) {
            const double phase = 2 * M_PI * frequency * n / 16000;
            c += samples[static_cast<std::size_t>(frame * 160 + n)] * std::cos(phase);
            s += samples[static_cast<std::size_t>(frame * 160 + n)] * std::sin(phase);
        }
        return std::log(1 + c * c + s * s);
    };
    // No frame is silent, so recentering left the features as the model gave them.
    for (const std::int64_t frame : {0, 321, 997}) {
        EXPECT_NEAR(features->valueAt({0, 0, 0, frame}), direct(1000, frame), 1e-3 * direct(1000, frame))
            << frame;
        EXPECT_NEAR(features->valueAt({0, 0, 3, frame}), direct(500, frame), 1e-3) << frame;
    }
}

TEST(OfflineEmbeddingExtractor, FbankBatchOfNothingRunsNoModel) {
    EXPECT_TRUE(extractor().runFbankBatch({}).empty());
}

} // namespace
} // namespace corvenna
