#include "engine/diarization/chunked/speaker_manager.h"
#include "platform/log_sinks.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::Date;
using platform::Uuid;

std::vector<float> voice(std::size_t axis) {
    std::vector<float> v(256, 0.0f);
    v[axis] = 1.0f;
    return v;
}

struct Logged {
    std::vector<std::string> lines;
    platform::log_sinks::ScopedSystemLogSink sink{[this](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category == "SpeakerManager")
            lines.push_back(entry.message);
    }};
};

SpeakerManager withSpeakers(std::initializer_list<std::pair<const char*, bool>> speakers) {
    SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
    std::size_t axis = 0;
    for (const auto& [id, permanent] : speakers)
        manager.upsertSpeaker(id, std::nullopt, voice(axis++), 1.0f, {}, 1, std::nullopt, std::nullopt,
                              permanent);
    return manager;
}

TEST(SpeakerManagerMaintenance, Permanence) {
    Logged log;
    auto manager = withSpeakers({{"1", false}, {"2", false}});
    manager.makeSpeakerPermanent("1");
    manager.makeSpeakerPermanent("9");
    manager.revokePermanence("9");
    EXPECT_TRUE(manager.getSpeaker("1")->isPermanent);
    manager.revokePermanence("1");
    EXPECT_FALSE(manager.getSpeaker("1")->isPermanent);
    manager.makeSpeakerPermanent("2");
    log.lines.clear();
    manager.resetPermanentFlags();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(manager.permanentSpeakerIds().empty());
    Logged fresh;
    auto again = withSpeakers({{"1", false}});
    again.makeSpeakerPermanent("1");
    again.makeSpeakerPermanent("9");
    again.revokePermanence("9");
    EXPECT_EQ(fresh.lines,
              (std::vector<std::string>{"Inserted new speaker: 1", "Marking speaker 1 as permanent.",
                                        "Failed to mark speaker 9 as permanent (speaker not found).",
                                        "Failed to revoke permanence from speaker 9 (speaker not found)."}));
}

TEST(SpeakerManagerMaintenance, MergingIsSilent) {
    auto manager = withSpeakers({{"1", false}, {"2", true}, {"3", false}});
    Logged log;
    manager.mergeSpeaker("1", "1");
    manager.mergeSpeaker("1", "9");
    manager.mergeSpeaker("2", "1", std::nullopt, true);
    EXPECT_EQ(manager.speakerCount(), 3u);
    manager.mergeSpeaker("3", "1", "Both");
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(manager.getSpeaker("1")->name, "Both");
    EXPECT_EQ(manager.getSpeaker("1")->duration, 2.0f);
    manager.mergeSpeaker("2", "1", std::nullopt, false);
    EXPECT_EQ(manager.speakerCount(), 1u);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(manager.nextSpeakerId(), 4);
}

TEST(SpeakerManagerMaintenance, MergeCandidates) {
    SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
    manager.upsertSpeaker("a", std::nullopt, voice(0), 1, {}, 1, std::nullopt, std::nullopt, true);
    manager.upsertSpeaker("b", std::nullopt, voice(0), 1, {}, 1, std::nullopt, std::nullopt, false);
    manager.upsertSpeaker("c", std::nullopt, voice(5), 1, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(manager.findMergeablePairs(), (std::vector<SpeakerManager::MergeablePair>{{"b", "a"}}));
    manager.upsertSpeaker("0", std::nullopt, voice(0), 1, {}, 1, std::nullopt, std::nullopt, false);
    // "0" sorts first; the permanent "a" is still the destination.
    const auto pairs = manager.findMergeablePairs();
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0], (SpeakerManager::MergeablePair{"0", "a"}));
    EXPECT_EQ(pairs[1], (SpeakerManager::MergeablePair{"b", "0"}));
    EXPECT_EQ(pairs[2], (SpeakerManager::MergeablePair{"b", "a"}));
    EXPECT_TRUE(manager.findMergeablePairs(0.0f).empty()); // a distance of 0 is not below 0
    Logged log;
    manager.makeSpeakerPermanent("b");
    manager.findMergeablePairs();
    EXPECT_EQ(log.lines.back(), "findMergeablePairs: Skipping a and b as both are permanent");
    EXPECT_EQ(manager.findMergeablePairs(std::nullopt, false).size(), 3u);
}

TEST(SpeakerManagerMaintenance, Removal) {
    Logged log;
    auto manager = withSpeakers({{"1", true}, {"2", false}, {"3", false}});
    manager.removeSpeaker("1", true);
    manager.removeSpeaker("9");
    manager.removeSpeaker("2");
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(
        std::vector<std::string>(log.lines.end() - 3, log.lines.end()),
        (std::vector<std::string>{"Failed to remove speaker: 1 (Speaker is permanent)",
                                  "Failed to remove speaker: 9 (Speaker not found)", "Removing speaker: 2"}));
    std::vector<std::string> asked;
    manager.removeSpeakers([&](const Speaker& speaker) {
        asked.push_back(speaker.id());
        return true;
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(manager.speakerIds(), std::vector<std::string>{"1"});
    EXPECT_EQ(log.lines.back(), "Removing speaker 3 based on predicate");
    manager.removeSpeakers([](const Speaker&) { return true; }, false);
    EXPECT_EQ(manager.speakerCount(), 0u);

    auto aged = withSpeakers({{"1", false}, {"2", true}, {"3", false}});
    aged.upsertSpeaker("1", std::nullopt, voice(0), 1, {}, 1, std::nullopt, Date{100}, false);
    aged.upsertSpeaker("2", std::nullopt, voice(1), 1, {}, 1, std::nullopt, Date{100}, false);
    aged.removeSpeakersInactive(Date{100}, true);
    EXPECT_EQ(aged.speakerCount(), 3u); // not strictly earlier
    aged.removeSpeakersInactive(Date{101}, true);
    EXPECT_EQ(aged.speakerIds(), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(log.lines.back(), "Removing speaker 1 due to inactivity");
    aged.removeSpeakersInactive(3600.0, false);
    EXPECT_EQ(aged.speakerIds(), std::vector<std::string>{"3"});
}

TEST(SpeakerManagerMaintenance, MovingOneSegment) {
    Logged log;
    auto manager = withSpeakers({{"1", false}, {"2", false}});
    const auto id = Uuid::random();
    auto first = *manager.getSpeaker("1");
    manager.upsertSpeaker("1", std::nullopt, first.currentEmbedding, 1, {RawEmbedding(id, voice(0), Date{1})},
                          1, std::nullopt, Date{7}, false);
    EXPECT_FALSE(manager.reassignSegment(id, "1", "9"));
    EXPECT_EQ(log.lines.back(), "One or both speakers not found: from=1, to=9");
    const auto other = Uuid::random();
    EXPECT_FALSE(manager.reassignSegment(other, "2", "1"));
    EXPECT_EQ(log.lines.back(), "Segment " + other.string() + " not found in speaker 2");
    EXPECT_FALSE(manager.reassignSegment(id, "1", "1"));
    EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings.size(), 1u);
    EXPECT_TRUE(manager.reassignSegment(id, "1", "2"));
    EXPECT_EQ(log.lines.back(), "Reassigned segment " + id.string() + " from 1 to 2");
    EXPECT_TRUE(manager.getSpeaker("1")->rawEmbeddings.empty());
    EXPECT_EQ(manager.getSpeaker("2")->rawEmbeddings.back().segmentId(), id);
    EXPECT_EQ(manager.getSpeaker("1")->updatedAt, Date{7});
    EXPECT_EQ(manager.getSpeaker("2")->currentEmbedding, voice(1));
}

TEST(SpeakerManagerMaintenance, Statistics) {
    Logged log;
    SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
    const auto empty = manager.getGlobalSpeakerStats();
    EXPECT_EQ(empty.totalSpeakers, 0u);
    EXPECT_TRUE(log.lines.empty());
    manager.upsertSpeaker("1", std::nullopt, voice(0), 2.25f,
                          {RawEmbedding(Uuid::random(), voice(0), Date{})}, 25, std::nullopt, std::nullopt,
                          false);
    const auto stats = manager.getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 1u);
    EXPECT_EQ(stats.totalDuration, 2.25f);
    EXPECT_EQ(stats.averageConfidence, 1.0f);
    EXPECT_EQ(stats.speakersWithHistory, 1u);
    EXPECT_EQ(log.lines.back(),
              "Global stats - Speakers: 1, Duration: 2.2s, Avg confidence: 2.50, With history: 1");
}

} // namespace
} // namespace corvenna
