#include "engine/diarization/chunked/speaker.h"
#include "testing/failure_message.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::Date;
using platform::Uuid;

std::vector<float> axis(std::size_t size, std::size_t at, float value = 1.0f) {
    std::vector<float> v(size, 0.0f);
    v[at] = value;
    return v;
}

RawEmbedding entry(std::vector<float> embedding, double time = 0) {
    return RawEmbedding(Uuid::random(), embedding, Date{time});
}

TEST(Speaker, CreationDefaults) {
    const Speaker anonymous(std::nullopt, std::nullopt, std::vector<float>{3, 4});
    EXPECT_EQ(anonymous.id().size(), 36u);
    EXPECT_EQ(anonymous.id(), Uuid::parse(anonymous.id())->string());
    EXPECT_EQ(anonymous.name, anonymous.id());
    EXPECT_EQ(anonymous.createdAt, anonymous.updatedAt);
    EXPECT_EQ(anonymous.updateCount, 1);
    EXPECT_TRUE(anonymous.rawEmbeddings.empty());
    EXPECT_FLOAT_EQ(anonymous.currentEmbedding[0], 0.6f);
    EXPECT_FLOAT_EQ(anonymous.currentEmbedding[1], 0.8f);
    const Speaker zero("7", "Ada", std::vector<float>{0, 0}, 2.5f, Date{10}, Date{20}, true);
    EXPECT_EQ(zero.currentEmbedding, (std::vector<float>{0, 0}));
    EXPECT_EQ(zero.duration, 2.5f);
    EXPECT_EQ(zero.createdAt, Date{10});
    EXPECT_EQ(zero.updatedAt, Date{20});
    EXPECT_TRUE(zero.isPermanent);
}

TEST(Speaker, WeakEntriesChangeNothing) {
    Speaker speaker("1", "A", std::vector<float>{1, 0}, 0, Date{5}, Date{5});
    for (const auto& weak : {std::vector<float>{0, 0}, std::vector<float>{0.05f, 0.05f}}) {
        // RawEmbedding normalises, so a weak entry must be built as stored: through JSON.
        const auto stored = RawEmbedding::fromJson(
            {{"segmentId", Uuid::random().string()}, {"embedding", weak}, {"timestamp", 1.0}}, "entry");
        speaker.addRawEmbedding(stored);
        speaker.updateMainEmbedding(3, weak, Uuid::random(), 0.9f);
    }
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_EQ(speaker.updatedAt, Date{5});
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_EQ(speaker.duration, 0);
}

TEST(Speaker, TheHistoryKeepsFiftyAndDropsOneAtATime) {
    Speaker speaker("1", "A", std::vector<float>{1, 0, 0});
    for (int i = 0; i < 50; ++i)
        speaker.addRawEmbedding(entry(axis(3, i % 2 == 0 ? 0 : 1)));
    const auto second = speaker.rawEmbeddings[1].segmentId();
    speaker.addRawEmbedding(entry(axis(3, 2)));
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId(), second);
    EXPECT_EQ(speaker.rawEmbeddings.back().embedding(), axis(3, 2));
    // 24 × x, 25 × y, 1 × z, made unit length.
    const float norm = std::sqrt(24.0f * 24 + 25 * 25 + 1);
    EXPECT_NEAR(speaker.currentEmbedding[0], 24 / norm, 1e-6);
    EXPECT_NEAR(speaker.currentEmbedding[2], 1 / norm, 1e-6);

    // A history of 60 read from JSON loses one entry per addition.
    auto json = speaker.toJson();
    for (int i = 0; i < 10; ++i)
        json["rawEmbeddings"].push_back(entry(axis(3, 0)).toJson());
    auto read = Speaker::fromJson(json, "speaker");
    ASSERT_EQ(read.rawEmbeddings.size(), 60u);
    read.addRawEmbedding(entry(axis(3, 1)));
    EXPECT_EQ(read.rawEmbeddings.size(), 60u);
}

TEST(Speaker, FoldingInASegment) {
    Speaker speaker("1", "A", std::vector<float>{1, 0});
    speaker.updateMainEmbedding(2.0f, std::vector<float>{0, 3}, Uuid::random(), 1.0f);
    // alpha 1: the history mean (only the new entry) stays.
    EXPECT_NEAR(speaker.currentEmbedding[1], 1.0f, 1e-6);
    EXPECT_EQ(speaker.duration, 2.0f);
    EXPECT_EQ(speaker.updateCount, 2);
    speaker.updateMainEmbedding(1.0f, std::vector<float>{5, 0}, Uuid::random(), 0.0f);
    EXPECT_NEAR(speaker.currentEmbedding[0], 1.0f, 1e-6); // alpha 0: the new embedding
    // Another length: the entry, the duration and the counter, without the blend.
    speaker.updateMainEmbedding(1.0f, std::vector<float>{1, 1, 1}, Uuid::random(), 0.5f);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 3u);
    EXPECT_EQ(speaker.duration, 4.0f);
    EXPECT_EQ(speaker.updateCount, 4);
    EXPECT_EQ(speaker.currentEmbedding.size(), 2u);
}

TEST(Speaker, Merging) {
    Speaker a("1", "A", std::vector<float>{1, 0}, 3.0f);
    Speaker b("2", "B", std::vector<float>{0, 1}, 4.0f);
    for (int i = 0; i < 20; ++i) {
        a.addRawEmbedding(entry(axis(2, 0), i));
        b.addRawEmbedding(entry(axis(2, 1), 100 + i));
    }
    b.updateCount = 5;
    auto merged = a;
    merged.mergeWith(b);
    EXPECT_EQ(merged.rawEmbeddings.size(), 40u);
    EXPECT_EQ(merged.rawEmbeddings.front().timestamp(), Date{0});
    EXPECT_EQ(merged.name, "A");
    EXPECT_EQ(merged.updateCount, 6);
    EXPECT_EQ(merged.duration, 7.0f);
    merged.mergeWith(b, "Both");
    EXPECT_EQ(merged.name, "Both");

    Speaker c("3", "C", std::vector<float>{1, 0});
    Speaker d("4", "D", std::vector<float>{0, 1});
    for (int i = 0; i < 30; ++i) {
        c.addRawEmbedding(entry(axis(2, 0), i * 2));
        d.addRawEmbedding(entry(axis(2, 1), i * 2 + 1));
    }
    c.mergeWith(d);
    ASSERT_EQ(c.rawEmbeddings.size(), 50u);
    EXPECT_EQ(c.rawEmbeddings.front().timestamp(), Date{59});
    EXPECT_EQ(c.rawEmbeddings.back().timestamp(), Date{10});
    c.addRawEmbedding(entry(axis(2, 0), 200));
    EXPECT_EQ(c.rawEmbeddings.front().timestamp(), Date{58}); // the newest went first
}

TEST(Speaker, RemovingEntries) {
    Speaker speaker("1", "A", std::vector<float>{1, 0}, 0, Date{1}, Date{1});
    EXPECT_EQ(speaker.removeRawEmbedding(Uuid::random()), std::nullopt);
    const auto only = entry(axis(2, 1));
    speaker.rawEmbeddings.push_back(only);
    const auto removed = speaker.removeRawEmbedding(only.segmentId());
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->segmentId(), only.segmentId());
    EXPECT_EQ(speaker.currentEmbedding, (std::vector<float>{1, 0}));
    EXPECT_EQ(speaker.updatedAt, Date{1});
}

TEST(Speaker, SnapshotsAndLabels) {
    const std::pair<const char*, std::optional<std::int64_t>> ids[] = {
        {"17", 17},         {"+17", 17},          {"-3", -3},
        {"007", 7},         {"a7", std::nullopt}, {"7 ", std::nullopt},
        {"", std::nullopt}, {"-", std::nullopt},  {"99999999999999999999", std::nullopt}};
    for (const auto& [id, number] : ids) {
        const auto sendable = Speaker(id, "x", std::vector<float>{1}).toSendable();
        if (number)
            EXPECT_EQ(sendable.id, *number) << id;
        else
            EXPECT_GE(sendable.id, 0) << id;
    }
    SendableSpeaker unnamed{4, "", 1, {}, {}, {}};
    EXPECT_EQ(unnamed.label(), "Speaker #4");
    SendableSpeaker named{4, "Ada", 1, {}, {}, {}};
    EXPECT_EQ(named.label(), "Ada");
    EXPECT_NE(unnamed, named);
    EXPECT_EQ(std::hash<SendableSpeaker>()(unnamed), std::hash<SendableSpeaker>()(named));
    EXPECT_EQ(Speaker("1", "A", std::vector<float>{1, 0}), Speaker("1", "B", std::vector<float>{0, 1}));
    EXPECT_EQ(std::hash<Speaker>()(Speaker("1", "A", std::vector<float>{1})),
              std::hash<Speaker>()(Speaker("1", "B", std::vector<float>{2})));
}

TEST(Speaker, JsonKeepsEveryFieldAsStored) {
    Speaker speaker("12", "Ada", std::vector<float>{1, 0}, 2.5f, Date{100}, Date{200}, true);
    speaker.rawEmbeddings.push_back(entry({0.0f, 2.0f}, 50));
    speaker.updateCount = 7;
    speaker.currentEmbedding = {3, 4}; // not unit length
    const auto text = platform::writeJson(speaker.toJson());
    const auto read = Speaker::fromJson(platform::parseJson(text), "speaker");
    EXPECT_EQ(read.id(), "12");
    EXPECT_EQ(read.name, "Ada");
    EXPECT_EQ(read.currentEmbedding, (std::vector<float>{3, 4}));
    EXPECT_EQ(read.duration, 2.5f);
    EXPECT_EQ(read.createdAt, Date{100});
    EXPECT_EQ(read.updatedAt, Date{200});
    EXPECT_EQ(read.updateCount, 7);
    EXPECT_TRUE(read.isPermanent);
    ASSERT_EQ(read.rawEmbeddings.size(), 1u);
    EXPECT_EQ(read.rawEmbeddings[0].segmentId(), speaker.rawEmbeddings[0].segmentId());
    EXPECT_EQ(read.rawEmbeddings[0].embedding(), (std::vector<float>{0, 1}));
    EXPECT_NE(text.find(speaker.rawEmbeddings[0].segmentId().string()), std::string::npos);

    // A lower-case UUID reads too.
    auto lower = speaker.toJson();
    lower["rawEmbeddings"][0]["segmentId"] = speaker.rawEmbeddings[0].segmentId().lowercaseString();
    EXPECT_EQ(Speaker::fromJson(lower, "s").rawEmbeddings[0].segmentId(),
              speaker.rawEmbeddings[0].segmentId());
}

TEST(Speaker, CorruptJsonIsRefusedWithTheCodersError) {
    const Speaker speaker("12", "Ada", std::vector<float>{1, 0});
    auto withEntry = speaker.toJson();
    withEntry["rawEmbeddings"].push_back(entry({1.0f, 0.0f}).toJson());
    std::vector<platform::Json> broken;
    for (const auto* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
                            "updateCount", "rawEmbeddings", "isPermanent"}) {
        auto missing = withEntry;
        missing.erase(key);
        broken.push_back(missing);
    }
    auto wrongType = withEntry;
    wrongType["isPermanent"] = "yes";
    broken.push_back(wrongType);
    auto fraction = withEntry;
    fraction["updateCount"] = 1.5;
    broken.push_back(fraction);
    auto badUuid = withEntry;
    badUuid["rawEmbeddings"][0]["segmentId"] = "not-a-uuid";
    broken.push_back(badUuid);
    auto missingTimestamp = withEntry;
    missingTimestamp["rawEmbeddings"][0].erase("timestamp");
    broken.push_back(missingTimestamp);
    for (const auto& json : broken)
        EXPECT_THROW(Speaker::fromJson(json, "speaker"), platform::JsonDecodeError) << json.dump();
    EXPECT_EQ(testing_support::failureMessage([&] { Speaker::fromJson(broken[8], "speaker"); }).empty(),
              false);
    EXPECT_THROW(platform::parseJson(platform::writeJson(withEntry).substr(0, 40)),
                 platform::JsonDecodeError);
}

} // namespace
} // namespace corvenna
