#include "engine/asr/batch/asr_manager.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_parakeet.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::ScopedEnv;

class TimingsTest : public ::testing::Test {
protected:
    ScopedEnv delay{"TDT_EMISSION_DELAY_FRAMES", nullptr};
    AsrManager manager{ASRConfig::defaults(), [] {
                           auto models = testing_support::tinyParakeet("v3", AsrModelVersion::v3);
                           models.vocabulary = {{5, "\u2581the"}, {9, "cat"}, {1, "\u2581a\u2581b"}};
                           return models;
                       }()};

    std::vector<std::pair<double, double>> spans(const std::vector<TokenTiming>& timings) {
        std::vector<std::pair<double, double>> result;
        for (const auto& timing : timings)
            result.emplace_back(timing.startTime, timing.endTime);
        return result;
    }
};

void expectSpans(const std::vector<TokenTiming>& timings,
                 const std::vector<std::pair<double, double>>& expected) {
    ASSERT_EQ(timings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(timings[i].startTime, expected[i].first, 1e-12) << i;
        EXPECT_NEAR(timings[i].endTime, expected[i].second, 1e-12) << i;
    }
}

TEST_F(TimingsTest, MismatchedListsGiveNothing) {
    EXPECT_TRUE(manager.createTokenTimings({}, {}, {}, {}).empty());
    const std::vector<std::int64_t> ids{5, 9};
    EXPECT_TRUE(
        manager.createTokenTimings(ids, std::vector<std::int64_t>{10}, std::vector<float>{1, 1}, {}).empty());
    EXPECT_TRUE(manager.createTokenTimings(ids, std::vector<std::int64_t>{10, 12}, std::vector<float>{1}, {})
                    .empty());
}

TEST_F(TimingsTest, StartsEndsAndTexts) {
    const std::vector<std::int64_t> ids{5, 9};
    const std::vector<std::int64_t> frames{10, 12};
    const std::vector<float> confidences{0.9f, 0.4f};
    const auto plain = manager.createTokenTimings(ids, frames, confidences, {});
    expectSpans(plain, {{0.72, 0.88}, {0.88, 0.96}});
    EXPECT_EQ(plain[0].token, " the");
    EXPECT_EQ(plain[1].token, "cat");
    EXPECT_EQ(plain[1].tokenId, 9);
    EXPECT_EQ(plain[1].confidence, 0.4f);
    expectSpans(manager.createTokenTimings(ids, frames, confidences, std::vector<std::int64_t>{3, 0}),
                {{0.72, 0.96}, {0.88, 0.96}});
    // A duration list of two for three tokens gives two timings.
    EXPECT_EQ(manager
                  .createTokenTimings(std::vector<std::int64_t>{5, 9, 5}, std::vector<std::int64_t>{1, 2, 3},
                                      std::vector<float>{1, 1, 1}, std::vector<std::int64_t>{1, 1})
                  .size(),
              2u);
    const auto unknown = manager.createTokenTimings(
        std::vector<std::int64_t>{42, 1}, std::vector<std::int64_t>{0, 0}, std::vector<float>{1, 1}, {});
    EXPECT_EQ(unknown[0].token, "token_42");
    EXPECT_EQ(unknown[1].token, " a b");
    expectSpans(unknown, {{0.0, 0.08}, {0.0, 0.08}}); // frame 0 starts at 0; equal frames keep their order
}

TEST_F(TimingsTest, FramesAreReportedInOrder) {
    const auto timings = manager.createTokenTimings(
        std::vector<std::int64_t>{5, 9}, std::vector<std::int64_t>{12, 10}, std::vector<float>{1, 1}, {});
    EXPECT_EQ(timings[0].tokenId, 9);
    expectSpans(timings, {{0.72, 0.88}, {0.88, 0.96}});
}

TEST_F(TimingsTest, EmissionDelayFromTheEnvironment) {
    struct Case {
        const char* value;
        double start; // of a token at frame 10
    };
    const Case cases[] = {{"0", 0.8},    {"3", 0.56},  {"-1", 0.88},
                          {"abc", 0.72}, {" 2", 0.72}, {"+", 0.72},
                          {"", 0.72},    {"+2", 0.64}, {"99999999999999999999", 0.72}};
    for (const auto& c : cases) {
        const ScopedEnv value("TDT_EMISSION_DELAY_FRAMES", c.value);
        const auto timings = manager.createTokenTimings(
            std::vector<std::int64_t>{5}, std::vector<std::int64_t>{10}, std::vector<float>{1}, {});
        EXPECT_NEAR(timings[0].startTime, c.start, 1e-12) << c.value;
    }
}

TEST_F(TimingsTest, AnExtremeDelaySaturatesInsteadOfOverflowing) {
    const ScopedEnv value("TDT_EMISSION_DELAY_FRAMES", "-9223372036854775807");
    const auto timings = manager.createTokenTimings(std::vector<std::int64_t>{5},
                                                    std::vector<std::int64_t>{10}, std::vector<float>{1}, {});
    EXPECT_GT(timings[0].startTime, 1e17);
    EXPECT_GE(timings[0].endTime, timings[0].startTime);
}

TEST_F(TimingsTest, Confidence) {
    const testing_support::LogRecorder log;
    EXPECT_FLOAT_EQ(manager.calculateConfidence(3, true, std::vector<float>{0.9f}), 0.1f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(3, false, {}), 0.5f);
    EXPECT_EQ(log.messages("ASR"),
              (std::vector<std::string>{"Expected token confidences but got none - this should not happen"}));
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, std::vector<float>{0.9f}), 0.5f);
    EXPECT_NEAR(manager.calculateConfidence(2, false, std::vector<float>{0.9f, 0.7f}), 0.8f, 1e-6);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, std::vector<float>{0.02f, 0.04f}), 0.1f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, std::vector<float>{1.4f, 1.2f}), 1.0f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(1, false, std::vector<float>{NAN}), 1.0f);
}

} // namespace
} // namespace corvenna
