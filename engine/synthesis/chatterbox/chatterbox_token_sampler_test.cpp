#include "engine/synthesis/chatterbox/chatterbox_token_sampler.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace corvenna {
namespace {

using Settings = ChatterboxTokenSampler::Settings;

constexpr Settings plain{.temperature = 1.0F, .repetitionPenalty = 1.0F, .minP = 0.0F, .topP = 1.0F};

std::vector<float> logs(const std::vector<double>& probabilities) {
    std::vector<float> logits;
    for (const double p : probabilities)
        logits.push_back(static_cast<float>(std::log(p)));
    return logits;
}

// The index whose cumulative probability first reaches u.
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

void expectDistribution(std::vector<float> logits, const std::vector<std::int64_t>& generated,
                        const Settings& settings, const std::vector<double>& expected) {
    const auto p = ChatterboxTokenSampler::distribution(logits, generated, settings);
    ASSERT_EQ(p.size(), expected.size());
    for (std::size_t i = 0; i < p.size(); ++i)
        EXPECT_NEAR(p[i], expected[i], 1e-3) << "at " << i;
    // A seed's first 1,000 draws pick by the cumulative sums, one generator output each.
    SplitMix64 generator(2024), reference(2024);
    for (int draw = 0; draw < 1000; ++draw) {
        const double u = reference.uniform();
        ASSERT_EQ(ChatterboxTokenSampler::draw(p, generator), byCumulativeSums(expected, u))
            << "draw " << draw;
        ASSERT_EQ(generator.state(), reference.state());
    }
}

TEST(ChatterboxTokenSampler, PlainSoftmax) {
    expectDistribution(logs({0.5, 0.3, 0.2}), {}, plain, {0.5, 0.3, 0.2});
}

TEST(ChatterboxTokenSampler, PenaltyMultipliesNegativeAndDividesOtherLogitsOnce) {
    // ln .5 < 0 doubles: .25 against .3 and .2.
    expectDistribution(logs({0.5, 0.3, 0.2}), {0, 0, 0},
                       {.temperature = 1, .repetitionPenalty = 2, .minP = 0, .topP = 1},
                       {0.25 / 0.75, 0.3 / 0.75, 0.2 / 0.75});
    std::vector<float> logits{4.0F, -4.0F, 0.0F};
    ChatterboxTokenSampler::distribution(logits, std::vector<std::int64_t>{0, 0, 0, 1, 1, 2},
                                         {.temperature = 1, .repetitionPenalty = 2, .minP = 0, .topP = 1});
    EXPECT_EQ(logits, (std::vector<float>{2.0F, -8.0F, 0.0F}));
}

TEST(ChatterboxTokenSampler, MinPDropsWhatFallsBelowAShareOfTheTop) {
    expectDistribution(logs({0.5, 0.3, 0.2}), {},
                       {.temperature = 1, .repetitionPenalty = 1, .minP = 0.5F, .topP = 1},
                       {0.625, 0.375, 0.0});
    // A top of 0.6 with 0.05 zeroes everything below 0.03.
    auto logits = logs({0.6, 0.029, 0.031, 0.34});
    const auto p = ChatterboxTokenSampler::distribution(
        logits, {}, {.temperature = 1, .repetitionPenalty = 1, .minP = 0.05F, .topP = 1});
    EXPECT_EQ(p[1], 0.0F);
    EXPECT_GT(p[2], 0.0F);
}

TEST(ChatterboxTokenSampler, TopPKeepsTheSmallestHeadThatReachesIt) {
    const Settings at90{.temperature = 1, .repetitionPenalty = 1, .minP = 0, .topP = 0.9F};
    expectDistribution(logs({0.2, 0.5, 0.3}), {}, at90, {0.2, 0.5, 0.3});
    const Settings at75{.temperature = 1, .repetitionPenalty = 1, .minP = 0, .topP = 0.75F};
    expectDistribution(logs({0.2, 0.5, 0.3}), {}, at75, {0.0, 0.5 / 0.8, 0.3 / 0.8});
}

TEST(ChatterboxTokenSampler, TopPOrdersEqualProbabilitiesByIndex) {
    // Indices 3 and 7 tie at the top; the cut after the first keeps index 3.
    std::vector<float> logits(8, 0.0F);
    logits[3] = logits[7] = 5.0F;
    const auto p = ChatterboxTokenSampler::distribution(
        logits, {}, {.temperature = 1, .repetitionPenalty = 1, .minP = 0, .topP = 0.3F});
    EXPECT_NEAR(p[3], 1.0F, 1e-6);
    EXPECT_EQ(p[7], 0.0F);
}

TEST(ChatterboxTokenSampler, TemperatureNearZeroIsClampedAndMakesTheLargestWin) {
    for (const float temperature : {0.0F, -1.0F, 0.000001F}) {
        std::vector<float> logits{1.0F, 1.001F, 0.5F};
        const auto p = ChatterboxTokenSampler::distribution(
            logits, {}, {.temperature = temperature, .repetitionPenalty = 1, .minP = 0, .topP = 1});
        EXPECT_NEAR(logits[0], 1'000'000.0F, 1.0F) << temperature;
        EXPECT_NEAR(p[1], 1.0F, 1e-6) << temperature;
    }
}

TEST(ChatterboxTokenSampler, AForcedStopSurvivesTheDefaults) {
    std::vector<float> logits(8194, -32768.0F);
    logits[6562] = 32768.0F;
    SplitMix64 generator(1);
    const std::vector<std::int64_t> generated{6561, 6562, 12};
    EXPECT_EQ(ChatterboxTokenSampler::sample(logits, generated, {}, generator), 6562);
}

TEST(ChatterboxTokenSampler, EveryCallTakesExactlyOneOutput) {
    SplitMix64 generator(5), reference(5);
    for (int i = 0; i < 20; ++i) {
        std::vector<float> logits{0.1F * static_cast<float>(i), 0.0F, -1.0F};
        ChatterboxTokenSampler::sample(logits, std::vector<std::int64_t>{0}, {}, generator);
        reference.next();
        ASSERT_EQ(generator.state(), reference.state());
    }
}

TEST(ChatterboxTokenSampler, DrawFallsBackToTheLastPositiveIndexOrZero) {
    SplitMix64 generator(3);
    EXPECT_EQ(ChatterboxTokenSampler::draw(std::vector<float>{0.0F, 0.0F, 1e-30F, 0.0F}, generator), 2);
    EXPECT_EQ(ChatterboxTokenSampler::draw(std::vector<float>{0.0F, 0.0F}, generator), 0);
}

} // namespace
} // namespace corvenna
