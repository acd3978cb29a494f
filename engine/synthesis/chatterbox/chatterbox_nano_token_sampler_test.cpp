#include "engine/synthesis/chatterbox/chatterbox_nano_token_sampler.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace corvenna {
namespace {

using Settings = ChatterboxNanoTokenSampler::Settings;

constexpr Settings plain{.temperature = 1.0F, .topK = 0, .topP = 1.0F, .repetitionPenalty = 1.0F};
constexpr float inf = std::numeric_limits<float>::infinity();

std::int64_t byCumulativeSums(const std::vector<double>& p, double u) {
    double sum = 0;
    std::int64_t last = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] <= 0)
            continue;
        last = static_cast<std::int64_t>(i);
        sum += p[i];
        if (u <= sum)
            return last;
    }
    return last;
}

void expectDraws(const std::vector<float>& logits, const Settings& settings,
                 const std::vector<double>& expected) {
    SplitMix64 generator(77), reference(77);
    for (int draw = 0; draw < 1000; ++draw) {
        std::vector<float> fresh = logits;
        const double u = reference.uniform();
        ASSERT_EQ(ChatterboxNanoTokenSampler::sample(fresh, {}, settings, generator),
                  byCumulativeSums(expected, u))
            << "draw " << draw;
        ASSERT_EQ(generator.state(), reference.state());
    }
}

TEST(ChatterboxNanoTokenSampler, TemperatureScalesTheLogits) {
    // (0, ln 2) at 0.5 becomes (0, ln 4): .2 and .8.
    expectDraws({0.0F, std::log(2.0F)}, {.temperature = 0.5F, .topK = 0, .topP = 1, .repetitionPenalty = 1},
                {0.2, 0.8});
}

TEST(ChatterboxNanoTokenSampler, TemperaturesThatAreNotAboveZeroScaleNothing) {
    for (const float temperature : {0.0F, -1.0F, std::nanf(""), 1.0F}) {
        std::vector<float> logits{1.0F, 2.0F};
        ChatterboxNanoTokenSampler::filter(
            logits, {}, {.temperature = temperature, .topK = 0, .topP = 1, .repetitionPenalty = 1});
        EXPECT_EQ(logits, (std::vector<float>{1.0F, 2.0F})) << temperature;
    }
}

TEST(ChatterboxNanoTokenSampler, TopKKeepsEveryTieAtTheThreshold) {
    std::vector<float> logits{1.0F, 1.0F, 0.0F};
    ChatterboxNanoTokenSampler::filter(logits, {},
                                       {.temperature = 1, .topK = 1, .topP = 1, .repetitionPenalty = 1});
    EXPECT_EQ(logits, (std::vector<float>{1.0F, 1.0F, -inf}));
    expectDraws({1.0F, 1.0F, 0.0F}, {.temperature = 1, .topK = 1, .topP = 1, .repetitionPenalty = 1},
                {0.5, 0.5, 0});
    for (const std::int64_t k : {0LL, -3LL, 3LL, 4LL}) {
        std::vector<float> untouched{1.0F, 1.0F, 0.0F};
        ChatterboxNanoTokenSampler::filter(untouched, {},
                                           {.temperature = 1, .topK = k, .topP = 1, .repetitionPenalty = 1});
        EXPECT_EQ(untouched, (std::vector<float>{1.0F, 1.0F, 0.0F})) << k;
    }
}

TEST(ChatterboxNanoTokenSampler, TopKLeavesNaNLogitsAndCountsThemLast) {
    std::vector<float> logits{std::nanf(""), 3.0F, 2.0F, 1.0F};
    ChatterboxNanoTokenSampler::filter(logits, {},
                                       {.temperature = 1, .topK = 2, .topP = 1, .repetitionPenalty = 1});
    EXPECT_TRUE(std::isnan(logits[0]));
    EXPECT_EQ(logits[1], 3.0F);
    EXPECT_EQ(logits[2], 2.0F);
    EXPECT_EQ(logits[3], -inf);
}

TEST(ChatterboxNanoTokenSampler, TopPZeroKeepsOnlyTheFirstLargest) {
    std::vector<float> logits{1.0F, 2.0F, 2.0F, 0.0F};
    ChatterboxNanoTokenSampler::filter(logits, {},
                                       {.temperature = 1, .topK = 0, .topP = 0.0F, .repetitionPenalty = 1});
    EXPECT_EQ(logits, (std::vector<float>{-inf, 2.0F, -inf, -inf}));
}

TEST(ChatterboxNanoTokenSampler, TopPMasksWeightlessLogitsOnceReachedAndOnlyThen) {
    // exp(−200) underflows to a weight of 0: it comes after every positive weight, so it is masked whenever
    // the total is reached, even at the last positive one.
    std::vector<float> cut{0.0F, -200.0F, 0.0F};
    ChatterboxNanoTokenSampler::filter(cut, {},
                                       {.temperature = 1, .topK = 0, .topP = 0.5F, .repetitionPenalty = 1});
    EXPECT_EQ(cut, (std::vector<float>{0.0F, -inf, -inf}));
    std::vector<float> whole{0.0F, -200.0F, 0.0F};
    ChatterboxNanoTokenSampler::filter(whole, {},
                                       {.temperature = 1, .topK = 0, .topP = 1.5F, .repetitionPenalty = 1});
    EXPECT_EQ(whole, (std::vector<float>{0.0F, -200.0F, 0.0F}));
    std::vector<float> masked{-inf, -inf};
    ChatterboxNanoTokenSampler::filter(masked, {},
                                       {.temperature = 1, .topK = 0, .topP = 0.0F, .repetitionPenalty = 1});
    EXPECT_EQ(masked, (std::vector<float>{-inf, -inf}));
}

TEST(ChatterboxNanoTokenSampler, TopPCutsAfterTheTotalReachesIt) {
    const std::vector<float> logits{std::log(0.2F), std::log(0.5F), std::log(0.3F)};
    expectDraws(logits, {.temperature = 1, .topK = 0, .topP = 0.75F, .repetitionPenalty = 1},
                {0, 0.5 / 0.8, 0.3 / 0.8});
    expectDraws(logits, {.temperature = 1, .topK = 0, .topP = 1.0F, .repetitionPenalty = 1}, {0.2, 0.5, 0.3});
}

TEST(ChatterboxNanoTokenSampler, PenaltyComesAfterTheFiltersAndNeverRevives) {
    std::vector<float> logits{2.0F, 0.5F, -1.0F};
    ChatterboxNanoTokenSampler::filter(logits, std::vector<std::int64_t>{0, 2, 2},
                                       {.temperature = 1, .topK = 0, .topP = 1, .repetitionPenalty = 2});
    EXPECT_EQ(logits, (std::vector<float>{1.0F, 0.5F, -2.0F}));
    std::vector<float> masked{2.0F, 0.5F, -1.0F};
    ChatterboxNanoTokenSampler::filter(masked, std::vector<std::int64_t>{2},
                                       {.temperature = 1, .topK = 2, .topP = 1, .repetitionPenalty = 2});
    EXPECT_EQ(masked[2], -inf);
}

TEST(ChatterboxNanoTokenSampler, ASingleSurvivorIsAlwaysDrawnAndNoLogitsGiveZero) {
    SplitMix64 generator(9), reference(9);
    for (int i = 0; i < 50; ++i) {
        std::vector<float> logits{-inf, 3.0F, -inf};
        ASSERT_EQ(ChatterboxNanoTokenSampler::sample(logits, {}, plain, generator), 1);
    }
    std::vector<float> none;
    EXPECT_EQ(ChatterboxNanoTokenSampler::sample(none, {}, plain, generator), 0);
    for (int i = 0; i < 51; ++i)
        reference.next();
    EXPECT_EQ(generator.state(), reference.state());
}

TEST(ChatterboxNanoTokenSampler, InfiniteAndNaNLogitsNeverBreakADraw) {
    SplitMix64 generator(4);
    std::vector<float> logits{inf, std::nanf(""), 1.0F, inf};
    const auto token = ChatterboxNanoTokenSampler::sample(
        logits, std::vector<std::int64_t>{0, 1},
        {.temperature = 0.7F, .topK = 2, .topP = 0.5F, .repetitionPenalty = 1.3F}, generator);
    EXPECT_GE(token, 0);
    EXPECT_LT(token, 4);
}

} // namespace
} // namespace corvenna
