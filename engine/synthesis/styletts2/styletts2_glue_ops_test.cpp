#include "engine/synthesis/styletts2/styletts2_error.h"
#include "engine/synthesis/styletts2/styletts2_glue_ops.h"
#include "engine/synthesis/styletts2/styletts2_multi_array.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <vector>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;

// The logit whose sigmoid is p.
float logit(float p) {
    return std::log(p / (1.0f - p));
}

TEST(StyleTTS2GlueOps, RoundsSigmoidSumsHalfAwayFromZeroAndNeverBelowOne) {
    struct Case {
        std::vector<float> sigmoids;
        int expected;
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 3}, // 2.5
        {{0.1f, 0.1f, 0.0f, 0.0f, 0.0f}, 1}, // 0.2
        {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 1}, // 0
        {{0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, 5}, // 4.5
        {{0.8f, 0.7f, 0.0f, 0.0f, 0.0f}, 2}, // 1.5
        {{0.6f, 0.7f, 0.0f, 0.0f, 0.0f}, 1}, // 1.3
    };
    std::vector<float> values;
    for (const Case& c : cases)
        for (float p : c.sigmoids)
            values.push_back(p == 0.0f ? -1e4f : logit(p));
    const auto logits =
        StyleTTS2MultiArray::makeFloat32(values, {1, static_cast<std::int64_t>(std::size(cases)), 5});
    const std::vector<int> durations = StyleTTS2GlueOps::roundDurations(*logits);
    ASSERT_EQ(durations.size(), std::size(cases));
    for (std::size_t i = 0; i < durations.size(); ++i)
        EXPECT_EQ(durations[i], cases[i].expected) << i;
}

TEST(StyleTTS2GlueOps, ReadsLogitsThroughTheArrayStrides) {
    // A [1, 2, 3] view whose rows lie 4 elements apart.
    const auto base = MultiArray::make({8}, ElementType::Float32);
    float* data = base->data<float>();
    const float big = 20.0f, small = -20.0f;
    const float laid[] = {big, big, big, 999.0f, small, small, big, 999.0f};
    std::copy(std::begin(laid), std::end(laid), data);
    const auto view = MultiArray::view(*base, 0, {1, 2, 3}, {8, 4, 1});
    EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*view), (std::vector<int>{3, 1}));
}

TEST(StyleTTS2GlueOps, RefusesLogitsOfAnotherRank) {
    const auto logits = StyleTTS2MultiArray::makeFloat32(std::vector<float>(57, 0.0f), {1, 57});
    try {
        StyleTTS2GlueOps::roundDurations(*logits);
        FAIL() << "no error";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::invalidTensorShape);
        EXPECT_STREQ(error.what(),
                     "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 57]");
    }
    const auto empty = StyleTTS2MultiArray::makeFloat32({}, {1, 0, 5});
    EXPECT_TRUE(StyleTTS2GlueOps::roundDurations(*empty).empty());
}

TEST(StyleTTS2GlueOps, RefusesANonFiniteDuration) {
    const auto logits = StyleTTS2MultiArray::makeFloat32(
        std::vector<float>{0.0f, std::numeric_limits<float>::quiet_NaN()}, {1, 1, 2});
    try {
        StyleTTS2GlueOps::roundDurations(*logits);
        FAIL() << "no error";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::inferenceFailed);
        EXPECT_STREQ(error.what(),
                     "StyleTTS2 duration_predictor inference failed: duration of token 0 is not a number");
    }
}

TEST(StyleTTS2GlueOps, BuildsTheAlignmentOfTokensToFrames) {
    const std::vector<int> durations{2, 1, 3};
    const StyleTTS2GlueOps::Alignment a = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    EXPECT_EQ(a.totalFrames, 6);
    const std::vector<float> expected{1, 1, 0, 0, 0, 0, //
                                      0, 0, 1, 0, 0, 0, //
                                      0, 0, 0, 1, 1, 1};
    EXPECT_EQ(a.matrix, expected);
    const StyleTTS2GlueOps::Alignment withZero =
        StyleTTS2GlueOps::buildAlignmentMatrix(std::vector<int>{1, 0, 1});
    EXPECT_EQ(withZero.matrix, (std::vector<float>{1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(StyleTTS2GlueOps::buildAlignmentMatrix(std::vector<int>{}).totalFrames, 0);
}

TEST(StyleTTS2GlueOps, RepeatsEachTokenColumnOverItsFrames) {
    const std::vector<int> durations{2, 1, 3};
    const StyleTTS2GlueOps::Alignment a = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    const std::vector<float> features{1,  2,  3, //
                                      10, 20, 30};
    const std::vector<float> out = StyleTTS2GlueOps::matmulAligned(features, 2, 3, a.matrix, a.totalFrames);
    EXPECT_EQ(out, (std::vector<float>{1, 1, 2, 3, 3, 3, 10, 10, 20, 30, 30, 30}));
    EXPECT_THROW(StyleTTS2GlueOps::matmulAligned(features, 2, 2, a.matrix, a.totalFrames),
                 std::invalid_argument);
}

TEST(StyleTTS2GlueOps, TransposesAndShifts) {
    const std::vector<float> x{1, 2, 3, 4, 5, 6}; // 2 × 3
    EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D(x, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    EXPECT_THROW(StyleTTS2GlueOps::transposeLast2D(x, 4, 2), std::invalid_argument);
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(std::vector<float>{7, 8, 9}, 1, 3),
              (std::vector<float>{7, 7, 8}));
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(x, 2, 3), (std::vector<float>{1, 1, 2, 4, 4, 5}));
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(std::vector<float>{5}, 1, 1), (std::vector<float>{5}));
}

TEST(StyleTTS2GlueOps, BlendsTheStyleHalves) {
    std::vector<float> predicted(256), reference(256);
    for (std::size_t i = 0; i < 256; ++i) {
        predicted[i] = static_cast<float>(i);
        reference[i] = -static_cast<float>(i) - 1.0f;
    }
    const auto keep = StyleTTS2GlueOps::blendStyle(predicted, reference, 1.0f, 1.0f);
    EXPECT_EQ(keep.ref128, std::vector<float>(predicted.begin(), predicted.begin() + 128));
    EXPECT_EQ(keep.s128, std::vector<float>(predicted.begin() + 128, predicted.end()));
    const auto take = StyleTTS2GlueOps::blendStyle(predicted, reference, 0.0f, 0.0f);
    EXPECT_EQ(take.ref128, std::vector<float>(reference.begin(), reference.begin() + 128));
    EXPECT_EQ(take.s128, std::vector<float>(reference.begin() + 128, reference.end()));
    const auto mixed = StyleTTS2GlueOps::blendStyle(predicted, reference, 0.3f, 0.7f);
    EXPECT_FLOAT_EQ(mixed.ref128[10], 10.0f * 0.3f + 0.7f * -11.0f);
    EXPECT_FLOAT_EQ(mixed.s128[10], 138.0f * 0.7f + (1.0f - 0.7f) * -139.0f);
    EXPECT_THROW(StyleTTS2GlueOps::blendStyle(std::vector<float>(255), reference, 1, 1),
                 std::invalid_argument);
}

} // namespace
} // namespace corvenna
