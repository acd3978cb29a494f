#include "engine/diarization/common/chunk_embedding.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(ChunkEmbedding, RoundTripsThroughJsonWithItsKeys) {
    const ChunkEmbedding embedding{"S2", 7, 1, 14.0, 16.5, {0.25f, -1.5f}, {0.125, 3.0}};
    const auto json = embedding.toJson();
    for (const char* key : {"speakerId", "chunkIndex", "speakerIndex", "startTimeSeconds", "endTimeSeconds",
                            "embedding256", "rho128"})
        EXPECT_TRUE(json.contains(key)) << key;
    const auto back = ChunkEmbedding::fromJson(json, "chunk");
    EXPECT_EQ(back.speakerId, "S2");
    EXPECT_EQ(back.chunkIndex, 7);
    EXPECT_EQ(back.speakerIndex, 1);
    EXPECT_EQ(back.endTimeSeconds, 16.5);
    EXPECT_EQ(back.embedding256, embedding.embedding256);
    EXPECT_EQ(back.rho128, embedding.rho128);
}

TEST(ChunkEmbedding, AMissingKeyFailsTheDecode) {
    auto json = ChunkEmbedding{"S1", 0, 0, 0, 1, {}, {}}.toJson();
    json.erase("rho128");
    EXPECT_THROW(ChunkEmbedding::fromJson(json, "chunk"), platform::JsonDecodeError);
}

} // namespace
} // namespace corvenna
