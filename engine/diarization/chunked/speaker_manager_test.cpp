#include "engine/diarization/chunked/speaker_manager.h"
#include "platform/log_sinks.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::Date;
using platform::Uuid;

// A 256-value embedding along one axis, or between two.
std::vector<float> voice(std::size_t axis, std::size_t other = 0, float mix = 0) {
    std::vector<float> v(256, 0.0f);
    v[axis] = 1.0f;
    v[other] += mix;
    return v;
}

// A distance d from voice(0): cos = 1 − d.
std::vector<float> atDistance(float d) {
    std::vector<float> v(256, 0.0f);
    v[0] = 1 - d;
    v[1] = std::sqrt(1 - (1 - d) * (1 - d));
    return v;
}

struct Logged {
    std::vector<std::pair<platform::log_sinks::SystemLogType, std::string>> lines;
    platform::log_sinks::ScopedSystemLogSink sink{[this](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category == "SpeakerManager")
            lines.emplace_back(entry.type, entry.message);
    }};
    bool has(const std::string& message) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& line) { return line.second == message; });
    }
};

SpeakerManager database() {
    return SpeakerManager(0.84f, 0.56f, 1.0f, 2.0f);
}

TEST(SpeakerManager, TheFirstSpeakerIsNumberOne) {
    Logged log;
    auto manager = database();
    const auto created = manager.assignSpeaker(voice(0), 1.0f);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id(), "1");
    EXPECT_EQ(created->name, "Speaker 1");
    EXPECT_EQ(created->rawEmbeddings.size(), 1u);
    EXPECT_EQ(manager.nextSpeakerId(), 2);
    EXPECT_EQ(manager.highestSpeakerId(), 1);
    EXPECT_TRUE(log.has("Created new speaker 1 (distance to closest: inf)"));
}

TEST(SpeakerManager, WrongLengthsAndShortSegments) {
    Logged log;
    auto manager = database();
    manager.assignSpeaker(voice(0), 5.0f);
    for (const std::size_t size : {255u, 257u}) {
        EXPECT_FALSE(manager.assignSpeaker(std::vector<float>(size, 1.0f), 5.0f));
        EXPECT_TRUE(log.has("Invalid embedding size: " + std::to_string(size)));
        EXPECT_FALSE(manager.findSpeaker(std::vector<float>(size, 1.0f), 2.0f).id);
        EXPECT_TRUE(manager.findMatchingSpeakers(std::vector<float>(size, 1.0f), 2.0f).empty());
    }
    EXPECT_FALSE(manager.assignSpeaker(voice(5), 0.5f));
    EXPECT_TRUE(log.has("Audio segment too short (0.5s) to create new speaker"));
    EXPECT_EQ(manager.speakerCount(), 1u);
    EXPECT_TRUE(manager.assignSpeaker(voice(6), 1.0f)); // exactly minSpeechDuration
}

TEST(SpeakerManager, ThresholdsAreStrict) {
    auto manager = database();
    manager.assignSpeaker(voice(0), 5.0f);
    // Exactly the assignment threshold: a new speaker.
    EXPECT_EQ(manager.assignSpeaker(atDistance(0.84f), 5.0f)->id(), "2");
    auto refine = database();
    refine.assignSpeaker(voice(0), 5.0f);
    const auto before = refine.getSpeaker("1")->currentEmbedding;
    // Exactly the embedding threshold: only duration and update time.
    const auto joined = refine.assignSpeaker(atDistance(0.56f), 3.0f);
    EXPECT_EQ(joined->id(), "1");
    EXPECT_EQ(joined->duration, 8.0f);
    EXPECT_EQ(joined->updateCount, 1);
    EXPECT_EQ(joined->currentEmbedding, before);
    // Below it: refined.
    const auto refined = refine.assignSpeaker(atDistance(0.3f), 2.0f);
    EXPECT_EQ(refined->updateCount, 2);
    EXPECT_EQ(refined->rawEmbeddings.size(), 2u);
    EXPECT_NE(refined->currentEmbedding, before);
}

TEST(SpeakerManager, ACreatedSpeakerNeverReplacesAStoredOne) {
    auto manager = database();
    manager.upsertSpeaker("2", "Kept", voice(1), 3.0f, {}, 4, std::nullopt, std::nullopt, false);
    manager.initializeKnownSpeakers({Speaker("1", "One", voice(2))}, SpeakerInitializationMode::merge, true);
    EXPECT_EQ(manager.nextSpeakerId(), 2);
    const auto created = manager.assignSpeaker(voice(3), 5.0f);
    EXPECT_EQ(created->id(), "3");
    EXPECT_EQ(manager.getSpeaker("2")->name, "Kept");
    EXPECT_EQ(manager.nextSpeakerId(), 4);
    EXPECT_EQ(manager.highestSpeakerId(), 3);
}

TEST(SpeakerManager, LoadingKnownSpeakers) {
    Logged log;
    auto manager = database();
    Speaker ada("7", "Ada", voice(0), 2.0f);
    ada.rawEmbeddings.emplace_back(Uuid::random(), voice(0), Date{1});
    Speaker wrong("8", "Wrong", std::vector<float>(10, 1.0f));
    manager.initializeKnownSpeakers({ada, wrong, Speaker("alice", "Alice", voice(1))},
                                    SpeakerInitializationMode::skip, true);
    EXPECT_TRUE(log.has("Skipping speaker 8 - invalid embedding size: 10"));
    EXPECT_TRUE(log.has("Initialized known speaker: 7 with 1 raw embeddings"));
    EXPECT_TRUE(log.has("Initialized with 2 known speakers, next ID will be: 8"));
    EXPECT_EQ(manager.highestSpeakerId(), 7);

    // Skip leaves a stored record as it is.
    const auto stored = *manager.getSpeaker("7");
    manager.initializeKnownSpeakers({Speaker("7", "Other", voice(3), 9.0f)}, SpeakerInitializationMode::skip,
                                    true);
    EXPECT_TRUE(log.has("Speaker 7 is already initialized. Skipping new speaker."));
    EXPECT_EQ(manager.getSpeaker("7")->name, "Ada");
    EXPECT_EQ(manager.getSpeaker("7")->currentEmbedding, stored.currentEmbedding);
    EXPECT_EQ(manager.nextSpeakerId(), 1);

    manager.initializeKnownSpeakers({Speaker("7", "Merged", voice(0), 1.0f)},
                                    SpeakerInitializationMode::merge, true);
    EXPECT_TRUE(log.has("Speaker 7 is already initialized. Merging with old speaker."));
    EXPECT_EQ(manager.getSpeaker("7")->name, "Merged");
    EXPECT_EQ(manager.getSpeaker("7")->duration, 3.0f);

    manager.makeSpeakerPermanent("7");
    manager.initializeKnownSpeakers({Speaker("7", "X", voice(0))}, SpeakerInitializationMode::merge, true);
    EXPECT_TRUE(log.has(
        "Failed to merge Speaker 7 into Speaker 7 because the existing speaker is permanent. Skipping"));
    manager.initializeKnownSpeakers({Speaker("7", "X", voice(0))}, SpeakerInitializationMode::overwrite,
                                    true);
    EXPECT_TRUE(log.has("Failed to overwrite Speaker 7 because it is permanent. Skipping"));
    EXPECT_EQ(manager.getSpeaker("7")->name, "Merged");
    manager.initializeKnownSpeakers({Speaker("7", "Replaced", voice(4))},
                                    SpeakerInitializationMode::overwrite, false);
    EXPECT_TRUE(log.has("Speaker 7 is already initialized. Overwriting old speaker."));
    EXPECT_EQ(manager.getSpeaker("7")->name, "Replaced");

    // Reset first, sparing permanent speakers; a repeated id is overwritten.
    manager.makeSpeakerPermanent("7");
    manager.initializeKnownSpeakers({Speaker("3", "Three", voice(5)), Speaker("3", "Again", voice(5))},
                                    SpeakerInitializationMode::reset, true);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"3", "7"}));
    EXPECT_EQ(manager.getSpeaker("3")->name, "Again");
    EXPECT_EQ(manager.nextSpeakerId(), 4);
}

TEST(SpeakerManager, ResetsAndCounters) {
    auto manager = database();
    manager.upsertSpeaker("7", "Seven", voice(0), 1, {}, 1, std::nullopt, std::nullopt, true);
    manager.upsertSpeaker("alice", "Alice", voice(1), 1, {}, 1, std::nullopt, std::nullopt, true);
    manager.upsertSpeaker("9", "Nine", voice(2), 1, {}, 1, std::nullopt, std::nullopt, false);
    manager.reset(true);
    EXPECT_EQ(manager.highestSpeakerId(), 7);
    EXPECT_EQ(manager.nextSpeakerId(), 8);
    manager.removeSpeaker("7");
    manager.reset(true);
    EXPECT_EQ(manager.highestSpeakerId(), 0);
    EXPECT_EQ(manager.nextSpeakerId(), 1);
    manager.reset();
    EXPECT_EQ(manager.speakerCount(), 0u);
}

TEST(SpeakerManager, InsertOrReplace) {
    Logged log;
    auto manager = database();
    manager.upsertSpeaker("42", std::nullopt, std::vector<float>(256, 2.0f), 1, {}, 3, std::nullopt,
                          std::nullopt, false);
    EXPECT_EQ(manager.highestSpeakerId(), 42);
    EXPECT_EQ(manager.nextSpeakerId(), 43);
    EXPECT_EQ(manager.getSpeaker("42")->name, "42");
    EXPECT_FLOAT_EQ(manager.getSpeaker("42")->currentEmbedding[0], 1.0f / 16);
    EXPECT_TRUE(log.has("Inserted new speaker: 42"));
    for (const auto* id : {"abc", "-5"}) {
        manager.upsertSpeaker(id, std::nullopt, voice(0), 1, {}, 1, std::nullopt, std::nullopt, false);
        EXPECT_EQ(manager.nextSpeakerId(), 43);
    }
    manager.makeSpeakerPermanent("42");
    manager.upsertSpeaker("42", "New", std::vector<float>(256, 2.0f), 5, {}, 9, std::nullopt, Date{3}, false);
    const auto replaced = *manager.getSpeaker("42");
    EXPECT_TRUE(replaced.isPermanent);
    EXPECT_EQ(replaced.currentEmbedding[0], 2.0f); // not normalised
    EXPECT_EQ(replaced.updateCount, 9);
    EXPECT_EQ(replaced.updatedAt, Date{3});
    EXPECT_EQ(replaced.name, "New");
    EXPECT_TRUE(log.has("Updated existing speaker: 42"));
    EXPECT_EQ(manager.nextSpeakerId(), 43);
    manager.upsertSpeaker("9223372036854775807", std::nullopt, voice(0), 1, {}, 1, std::nullopt, std::nullopt,
                          false);
    EXPECT_EQ(manager.nextSpeakerId(), INT64_MAX);
}

TEST(SpeakerManager, AllZeroEmbeddingsChangeNothingBelowTheEmbeddingThreshold) {
    auto manager = database();
    manager.upsertSpeaker("1", "A", std::vector<float>(256, 0.0f), 2.0f, {}, 1, std::nullopt, std::nullopt,
                          false);
    // All-zero embeddings are infinitely far from everything, so no match.
    EXPECT_EQ(manager.findSpeaker(std::vector<float>(256, 0.0f), 2.0f).distance,
              std::numeric_limits<float>::infinity());
}

TEST(SpeakerManager, QueriesAndOrders) {
    auto manager = database();
    for (const auto* id : {"2", "10", "alice"})
        manager.upsertSpeaker(id, std::nullopt,
                              voice(std::string(id) == "alice" ? 1 : 0, 1, std::string(id) == "2" ? 0.1f : 0),
                              1, {}, 1, std::nullopt, std::nullopt, std::string(id) == "alice");
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"10", "2", "alice"}));
    EXPECT_EQ(manager.getCurrentSpeakerNames(), manager.speakerIds());
    EXPECT_EQ(manager.permanentSpeakerIds(), std::vector<std::string>{"alice"});
    const auto exact = manager.findSpeaker(voice(0), 0.0f);
    EXPECT_EQ(exact.id, "10"); // distance 0 is at most 0
    const auto matches = manager.findMatchingSpeakers(voice(0), 1.0f);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].first, "10");
    EXPECT_EQ(matches[1].first, "2");
    EXPECT_EQ(manager.findSpeakers([](const Speaker& s) { return s.isPermanent; }),
              std::vector<std::string>{"alice"});
    EXPECT_EQ(manager.getSpeakerList().size(), 3u);
    EXPECT_EQ(manager.getAllSpeakers().size(), 3u);
    EXPECT_FALSE(manager.getSpeaker("nobody"));
}

TEST(SpeakerManager, AGoodFileThenACorruptOneLeavesTheDatabase) {
    auto manager = database();
    std::vector<Speaker> saved = {Speaker("1", "Ada", voice(0), 3.0f), Speaker("2", "Bea", voice(1), 4.0f)};
    const auto text = platform::writeJson(platform::encodeJson(saved));
    manager.initializeKnownSpeakers(
        platform::decodeJson<std::vector<Speaker>>(platform::parseJson(text), "speakers"),
        SpeakerInitializationMode::skip, true);
    ASSERT_EQ(manager.speakerCount(), 2u);
    auto corrupt = platform::parseJson(text);
    corrupt[1].erase("updateCount");
    const std::string texts[] = {text.substr(0, text.size() / 2), platform::writeJson(corrupt)};
    for (const auto& broken : texts) {
        EXPECT_THROW(manager.initializeKnownSpeakers(
                         platform::decodeJson<std::vector<Speaker>>(platform::parseJson(broken), "speakers"),
                         SpeakerInitializationMode::overwrite, false),
                     platform::JsonDecodeError);
    }
    EXPECT_EQ(manager.speakerCount(), 2u);
    EXPECT_EQ(manager.getSpeaker("2")->name, "Bea");
}

} // namespace
} // namespace corvenna
