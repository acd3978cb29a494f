#include "engine/synthesis/plinset/plinset_error.h"
#include "engine/synthesis/plinset/plinset_synthesizer.h"
#include "testing/failure_message.h"
#include "testing/test_models.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace neural = platform::neural;
namespace S = PlinsetSynthesizer;
using testing_support::failureMessage;

class PlinsetSynthesizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        text_ =
            testing_support::loadTinyModel(testing_support::onnxTestModel("plinset/PlinsetText.mlmodelc"));
        acoustic_ = testing_support::loadTinyModel(
            testing_support::onnxTestModel("plinset/PlinsetAcoustic.mlmodelc"));
    }
    static void TearDownTestSuite() {
        text_.reset();
        acoustic_.reset();
    }
    static std::vector<float> speak(const std::vector<std::int32_t>& ids, float speed = 1.0f,
                                    std::uint64_t seed = 1) {
        return S::synthesize(ids, speed, seed, *text_, *acoustic_);
    }

    static inline std::shared_ptr<neural::Model> text_;
    static inline std::shared_ptr<neural::Model> acoustic_;
};

TEST(PlinsetFrameCounts, RoundToNearestEvenAndLastAtLeastOneFrame) {
    const std::vector<float> durations{0.4f, 2.5f, 3.5f, 0.0f, -3.0f, 7.0f};
    EXPECT_EQ(S::frameCounts(durations, 1.0f), (std::vector<std::int64_t>{1, 2, 4, 1, 1, 7}));
    EXPECT_EQ(S::frameCounts(std::vector<float>{5.0f, 7.0f}, 2.0f), (std::vector<std::int64_t>{2, 4}));
    EXPECT_TRUE(failureMessage([] {
                    S::frameCounts(std::vector<float>{NAN}, 1.0f);
                }).starts_with("Plinset CoreML prediction failed: duration nan"));
    EXPECT_THROW(S::frameCounts(std::vector<float>{1e30f}, 1.0f), PlinsetError);
    EXPECT_THROW(S::frameCounts(std::vector<float>{INFINITY}, 1.0f), PlinsetError);
}

TEST(PlinsetExpand, RepeatsEachTokenChannelByChannel) {
    const std::vector<float> values{1, 2, 3, 10, 20, 30}; // 2 channels × 3 tokens
    const std::vector<std::int64_t> counts{2, 0, 3};
    EXPECT_EQ(S::expand(values, 2, counts), (std::vector<float>{1, 1, 3, 3, 3, 10, 10, 30, 30, 30}));
}

TEST(PlinsetNoise, GivesTheSeededSequence) {
    const auto one = S::noise(4, 1);
    EXPECT_NEAR(one[0], -0.0282498f, 1e-6);
    EXPECT_NEAR(one[1], -1.06562f, 1e-5);
    EXPECT_NEAR(one[2], -0.227920f, 1e-6);
    EXPECT_NEAR(one[3], 0.0830942f, 1e-6);
    EXPECT_EQ(S::noise(1000, 0), S::noise(1000, 0x9E3779B97F4A7C15ull));
    EXPECT_NE(S::noise(10, 1), S::noise(10, 2));
    const auto odd = S::noise(3, 1);
    EXPECT_EQ(odd.size(), 3u);
    EXPECT_EQ(odd[2], one[2]);
    EXPECT_TRUE(S::noise(0, 1).empty());
}

TEST(PlinsetReadChannelsByTime, ChecksTheOutputAndHonoursItsStrides) {
    const auto padded =
        neural::MultiArray::make({1, 2, 3}, neural::ElementType::Float32, {.rowMultiple = 16});
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 3; ++t)
            padded->setValueAt({0, c, t}, c * 10 + t);
    ASSERT_EQ(padded->strides().back(), 1);
    ASSERT_EQ(padded->strides()[1], 16);
    const neural::DictionaryFeatureProvider outputs(neural::FeatureMap{
        {"padded", neural::FeatureValue(padded)},
        {"flat", neural::FeatureValue(neural::MultiArray::make({1, 6}, neural::ElementType::Float32))},
        {"column", neural::FeatureValue(neural::MultiArray::make({6, 1}, neural::ElementType::Float32))},
        {"half", neural::FeatureValue(neural::MultiArray::make({1, 2, 3}, neural::ElementType::Float16))},
        {"number", neural::FeatureValue::fromDouble(1)},
    });
    EXPECT_EQ(S::readChannelsByTime(outputs, "padded", 2, 3), (std::vector<float>{0, 1, 2, 10, 11, 12}));
    EXPECT_EQ(S::readChannelsByTime(outputs, "flat", 1, 6).size(), 6u);
    EXPECT_EQ(failureMessage([&] { S::readChannelsByTime(outputs, "column", 1, 6); }),
              "Plinset CoreML prediction failed: output 'column' has shape [6, 1], expected 1\u00D76");
    EXPECT_EQ(failureMessage([&] { S::readChannelsByTime(outputs, "padded", 3, 3); }),
              "Plinset CoreML prediction failed: output 'padded' has shape [1, 2, 3], expected 3\u00D73");
    EXPECT_EQ(failureMessage([&] { S::readChannelsByTime(outputs, "half", 2, 3); }),
              "Plinset CoreML prediction failed: output 'half' is not float32");
    EXPECT_EQ(failureMessage([&] { S::readChannelsByTime(outputs, "number", 1, 1); }),
              "Plinset CoreML prediction failed: missing output 'number'");
    EXPECT_EQ(failureMessage([&] { S::readChannelsByTime(outputs, "gone", 1, 1); }),
              "Plinset CoreML prediction failed: missing output 'gone'");
}

TEST_F(PlinsetSynthesizerTest, DurationsBecomeFramesOfFeaturesAndNoise) {
    // Durations 1, 0.4, 2.5, 3.5, 1 give 1, 1, 2, 4, 1 frames.
    const std::vector<std::int32_t> ids{0, 10, 11, 12, 0};
    const auto audio = speak(ids, 1.0f, 7);
    const std::vector<int> frameIds{0, 10, 11, 11, 12, 12, 12, 12, 0};
    ASSERT_EQ(audio.size(), frameIds.size() * 600);
    const auto noise = S::noise(static_cast<std::int64_t>(audio.size()), 7);
    for (std::size_t s = 0; s < audio.size(); ++s) {
        const float id = static_cast<float>(frameIds[s / 600]);
        const float expected = id / 100.0f + (id / 2.0f + 0.511f) / 1000.0f + noise[s] * 0.001f;
        ASSERT_NEAR(audio[s], expected, 3e-10) << s;
    }
    EXPECT_EQ(speak(ids, 1.0f, 7), audio);
    EXPECT_NE(speak(ids, 1.0f, 8), audio);
    // Twice the speed: 2.5 / 2 → 1 (ties to even: 1.25 → 1), 3.5 / 2 → 2 frames.
    EXPECT_EQ(speak(ids, 2.0f).size(), 6u * 600);
}

TEST_F(PlinsetSynthesizerTest, AcceptsThreeTo512Ids) {
    EXPECT_EQ(speak({0, 1, 0}).size(), 4u * 600);
    std::vector<std::int32_t> longest(512, 1);
    longest.front() = longest.back() = 0;
    EXPECT_EQ(speak(longest).size(), (510u * 2 + 2) * 600);
    EXPECT_EQ(failureMessage([] {
                  speak({0, 0});
              }),
              "Plinset input processing failed: token count 2 out of range (3...512)");
    EXPECT_EQ(failureMessage([] { speak(std::vector<std::int32_t>(513, 1)); }),
              "Plinset input processing failed: token count 513 out of range (3...512)");
}

TEST_F(PlinsetSynthesizerTest, RefusesSpeedsNotAboveZero) {
    struct Case {
        float speed;
        const char* text;
    };
    for (const Case& c : {Case{0.0f, "0.0"}, Case{-1.0f, "-1.0"}, Case{NAN, "nan"}})
        EXPECT_EQ(failureMessage([&] {
                      speak({0, 1, 0}, c.speed);
                  }),
                  std::string("Plinset input processing failed: speed must be > 0, got ") + c.text);
}

TEST_F(PlinsetSynthesizerTest, FourThousandFramesAreTheLimit) {
    // Id 13 lasts 4000 frames at speed 1; the boundary tokens one each.
    EXPECT_EQ(speak({0, 13, 0}, 4000.0f / 3998.0f).size(), 4000u * 600);
    try {
        speak({0, 13, 0}, 4000.0f / 3999.0f);
        FAIL() << "no error";
    } catch (const PlinsetError& error) {
        EXPECT_EQ(error.kind(), PlinsetError::Kind::durationOverflow);
        EXPECT_STREQ(error.what(),
                     "Predicted duration 4001 frames exceeds the model limit (4000); shorten the input.");
    }
}

} // namespace
} // namespace corvenna
