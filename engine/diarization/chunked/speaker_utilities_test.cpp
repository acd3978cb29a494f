#include "engine/diarization/chunked/speaker_utilities.h"
#include "platform/log_sinks.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

using platform::Date;
using platform::Uuid;
constexpr float inf = std::numeric_limits<float>::infinity();

struct Logged {
    std::vector<std::pair<platform::log_sinks::SystemLogType, std::string>> lines;
    platform::log_sinks::ScopedSystemLogSink sink{[this](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category == "SpeakerUtilities")
            lines.emplace_back(entry.type, entry.message);
    }};
    std::string last() const { return lines.empty() ? "" : lines.back().second; }
};

std::vector<RawEmbedding> history(std::size_t count, double firstTime = 0) {
    std::vector<RawEmbedding> entries;
    for (std::size_t i = 0; i < count; ++i)
        entries.emplace_back(Uuid::random(), std::vector<float>{1, static_cast<float>(i)},
                             Date{firstTime + static_cast<double>(i)});
    return entries;
}

TEST(SpeakerUtilities, CosineDistance) {
    EXPECT_FLOAT_EQ(SpeakerUtilities::cosineDistance(std::vector<float>{1, 0}, std::vector<float>{0, 1}),
                    1.0f);
    EXPECT_NEAR(
        SpeakerUtilities::cosineDistance(std::vector<float>{0.6f, 0.8f}, std::vector<float>{0.6f, 0.8f}),
        0.0f, 1e-6);
    EXPECT_FLOAT_EQ(SpeakerUtilities::cosineDistance(std::vector<float>{1, 0}, std::vector<float>{-1, 0}),
                    2.0f);
    EXPECT_FLOAT_EQ(SpeakerUtilities::cosineDistance(std::vector<float>{2, 0}, std::vector<float>{3, 0}),
                    0.0f);
    Logged log;
    EXPECT_EQ(SpeakerUtilities::cosineDistance(std::vector<float>(256, 1), std::vector<float>(255, 1)), inf);
    EXPECT_EQ(log.last(), "Invalid embeddings: a.count=256, b.count=255");
    EXPECT_EQ(SpeakerUtilities::cosineDistance({}, {}), inf);
    EXPECT_EQ(SpeakerUtilities::cosineDistance(std::vector<float>{0, 0}, std::vector<float>{1, 0}), inf);
    EXPECT_EQ(log.last(), "Zero magnitude embedding detected");
}

TEST(SpeakerUtilities, QualityCheck) {
    Logged log;
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding({}, 0.1f));
    EXPECT_EQ(log.last(), "Empty embedding");
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(std::vector<float>{0.05f, 0.05f}, 0.1f));
    EXPECT_EQ(log.last(), "Low magnitude embedding: 0.07071068");
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(std::vector<float>{0.1f, 0}, 0.1f));
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(std::vector<float>{1, inf}, 0.1f));
    EXPECT_EQ(log.last(), "Embedding contains NaN or Inf");
    EXPECT_FALSE(SpeakerUtilities::validateEmbedding(std::vector<float>{1, std::nanf("")}, 0.1f));
    EXPECT_EQ(log.last(), "Low magnitude embedding: nan");
    EXPECT_TRUE(SpeakerUtilities::validateEmbedding(std::vector<float>{0.2f, 0}, 0.1f));
}

TEST(SpeakerUtilities, AssignmentRule) {
    struct Case {
        float distance, duration;
        bool assign, update;
        const char* reason;
    };
    const Case cases[] = {
        {0.1f, 0.3f, true, false, "Very high confidence match"},
        {0.1f, 5.0f, true, true, "Very high confidence match"},
        {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
        {0.4f, 4.0f, true, true, "Sufficient confidence and duration"},
        {0.6f, 0.5f, false, false, "Duration too short"},
        {0.65f, 10.0f, false, false, "Distance too far"},
        {std::nanf(""), 10.0f, false, false, "Duration too short"},
    };
    for (const auto& c : cases) {
        const auto decision =
            SpeakerUtilities::shouldAssignSpeaker(c.distance, c.duration, AssignmentConfig::macOS());
        EXPECT_EQ(decision.shouldAssign, c.assign) << c.distance;
        EXPECT_EQ(decision.shouldUpdate, c.update) << c.distance;
        EXPECT_EQ(decision.reason, c.reason) << c.distance;
        if (!std::isnan(c.distance)) {
            EXPECT_FLOAT_EQ(decision.confidence, 1 - c.distance);
        }
    }
    EXPECT_EQ(AssignmentConfig::iOS().maxDistanceForAssignment, 0.55f);
    EXPECT_EQ(AssignmentConfig::current().maxDistanceForAssignment, 0.65f);
}

TEST(SpeakerUtilities, ClosestSpeaker) {
    const std::vector<Speaker> candidates = {Speaker("1", "A", std::vector<float>{1, 1}),
                                             Speaker("2", "B", std::vector<float>{1, 1})};
    const auto found = SpeakerUtilities::findClosestSpeaker(std::vector<float>{1, 0}, candidates);
    ASSERT_TRUE(found.speaker);
    EXPECT_EQ(found.speaker->id(), "1");
    const auto none = SpeakerUtilities::findClosestSpeaker(std::vector<float>{1, 0, 0}, candidates);
    EXPECT_FALSE(none.speaker);
    EXPECT_EQ(none.distance, inf);
    EXPECT_EQ(SpeakerUtilities::findClosestSpeaker(std::vector<float>{1}, {}).distance, inf);
}

TEST(SpeakerUtilities, CreatingSpeakers) {
    Logged log;
    EXPECT_FALSE(SpeakerUtilities::createSpeaker("9", std::nullopt, 3.9f, std::vector<float>{1, 0},
                                                 AssignmentConfig::macOS()));
    EXPECT_EQ(log.last(), "Failed to create speaker: Duration 3.9 < minimum 4.0");
    const auto failure = SpeakerUtilities::validateSpeakerCreation(
        "9", std::nullopt, 2.5f, std::vector<float>{1, 0}, AssignmentConfig::macOS());
    EXPECT_EQ(std::get<SpeakerCreationFailure>(failure).reason, "Duration 2.5 < minimum 4.0");
    const auto weak = SpeakerUtilities::validateSpeakerCreation(
        "9", std::nullopt, 4.0f, std::vector<float>{0.01f}, AssignmentConfig::macOS());
    EXPECT_EQ(std::get<SpeakerCreationFailure>(weak).reason, "Invalid embedding: failed quality checks");
    const auto speaker = SpeakerUtilities::createSpeaker("9", std::nullopt, 4.0f, std::vector<float>{3, 4},
                                                         AssignmentConfig::macOS());
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->name, "Speaker 9");
    EXPECT_FLOAT_EQ(speaker->currentEmbedding[0], 0.6f);
    EXPECT_EQ(speaker->updateCount, 1);
    EXPECT_FALSE(speaker->isPermanent);
}

TEST(SpeakerUtilities, Blending) {
    const auto blended =
        SpeakerUtilities::updateEmbedding(std::vector<float>{2, 0}, std::vector<float>{0, 3}, 0.5f);
    ASSERT_TRUE(blended);
    EXPECT_NEAR((*blended)[0], std::sqrt(0.5f), 1e-6);
    Logged log;
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding({}, std::vector<float>{1}, 0.5f));
    EXPECT_EQ(log.last(), "Invalid embeddings for update");
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding(std::vector<float>{1, 0}, std::vector<float>{1}, 0.5f));
}

TEST(SpeakerUtilities, AddingAndRemovingHistory) {
    const auto full = history(50);
    const auto added =
        SpeakerUtilities::addRawEmbedding(full, Uuid::random(), std::vector<float>{0, 2}, Date{99}, 50);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->updated.size(), 50u);
    EXPECT_EQ(added->updated.front().segmentId(), full[1].segmentId());
    EXPECT_EQ(added->updated.back().embedding(), (std::vector<float>{0, 1}));
    const std::pair<std::size_t, bool> recalculation[] = {{0, false}, {1, false}, {2, true}};
    for (const auto& [size, recalculate] : recalculation) {
        const auto result = SpeakerUtilities::addRawEmbedding(history(size), Uuid::random(),
                                                              std::vector<float>{1, 0}, Date{}, 50);
        EXPECT_EQ(result->updated.size(), size + 1);
        EXPECT_EQ(result->shouldRecalculate, recalculate) << size;
    }
    Logged log;
    const auto id = Uuid::random();
    EXPECT_FALSE(SpeakerUtilities::addRawEmbedding({}, id, std::vector<float>{0.01f}, Date{}, 50));
    EXPECT_EQ(log.last(), "Invalid embedding for segment " + id.string());
    EXPECT_FALSE(SpeakerUtilities::addRawEmbedding({}, id, std::vector<float>{1}, Date{}, 0));

    const auto two = history(2);
    const auto removed = SpeakerUtilities::removeRawEmbedding(two, two[1].segmentId());
    EXPECT_EQ(removed.updated.size(), 1u);
    EXPECT_TRUE(removed.removed);
    EXPECT_TRUE(removed.shouldRecalculate);
    const auto absent = SpeakerUtilities::removeRawEmbedding(two, Uuid::random());
    EXPECT_EQ(absent.updated.size(), 2u);
    EXPECT_FALSE(absent.removed);
    EXPECT_FALSE(absent.shouldRecalculate);
    EXPECT_FALSE(
        SpeakerUtilities::removeRawEmbedding(history(1), history(1)[0].segmentId()).shouldRecalculate);
}

TEST(SpeakerUtilities, FoldingLooseSpeakerData) {
    const auto result = SpeakerUtilities::updateSpeakerWithSegment(
        {}, history(2), 3.0f, 2.0f, std::vector<float>{0, 5}, Uuid::random(), 0.9f, 1.0f);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->updatedMainEmbedding);
    EXPECT_EQ(result->updatedRawEmbeddings.size(), 3u);
    EXPECT_EQ(result->updatedDuration, 5.0f);
    EXPECT_TRUE(result->shouldRecalculate);
    EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment(
        std::vector<float>{1, 0}, {}, 0, 0.5f, std::vector<float>{0, 5}, Uuid::random(), 0.9f, 1.0f));
    const auto blended = SpeakerUtilities::updateSpeakerWithSegment(
        std::vector<float>{1, 0}, {}, 0, 2.0f, std::vector<float>{0, 5}, Uuid::random(), 0.5f, 1.0f);
    EXPECT_NEAR((*blended->updatedMainEmbedding)[1], std::sqrt(0.5f), 1e-6);
}

TEST(SpeakerUtilities, MergingHistoriesAndAveraging) {
    const auto newest = SpeakerUtilities::mergeSpeakers(history(30, 0), 1.0f, history(30, 100), 2.0f, 50);
    ASSERT_EQ(newest.mergedRaw.size(), 50u);
    EXPECT_EQ(newest.mergedRaw.front().timestamp(), Date{129});
    EXPECT_EQ(newest.mergedRaw.back().timestamp(), Date{10});
    EXPECT_EQ(newest.mergedDuration, 3.0f);
    const auto joined = SpeakerUtilities::mergeSpeakers(history(10, 100), 0, history(10, 0), 0, 50);
    EXPECT_EQ(joined.mergedRaw.front().timestamp(), Date{100});
    const auto none = SpeakerUtilities::mergeSpeakers(history(3), 0, history(3), 0, 0);
    EXPECT_TRUE(none.mergedRaw.empty());
    EXPECT_FALSE(none.newMainEmbedding);
    EXPECT_TRUE(SpeakerUtilities::mergeSpeakers(history(3), 0, {}, 0, -4).mergedRaw.empty());

    const auto mean = SpeakerUtilities::averageEmbeddings({{1, 0}, {0, 1}, {1, 1, 1}});
    ASSERT_TRUE(mean);
    EXPECT_NEAR((*mean)[0], 0.7071f, 1e-4);
    EXPECT_NEAR((*mean)[1], 0.7071f, 1e-4);
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({}));
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({{}, {1}}));
}

} // namespace
} // namespace corvenna
