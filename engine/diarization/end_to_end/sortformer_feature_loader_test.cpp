#include "engine/diarization/end_to_end/sortformer_feature_loader.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

std::vector<float> noise(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.01f * static_cast<float>((i * 7919) % 101) / 101.0f;
    return samples;
}

TEST(SortformerFeatureLoader, AudioShorterThanTheRightContextGivesNoChunk) {
    SortformerFeatureLoader loader(SortformerConfig::defaults(), noise(8000)); // 51 mel frames < 56
    EXPECT_EQ(loader.numChunks(), 0);
    EXPECT_FALSE(loader.next());
}

TEST(SortformerFeatureLoader, ChunksOnlyWithTheirWholeRightContext) {
    // 2 s: 201 mel frames; (201 − 56) ÷ 48 = 3 chunks.
    SortformerFeatureLoader loader(SortformerConfig::defaults(), noise(32000));
    EXPECT_EQ(loader.featLength(), 201);
    EXPECT_EQ(loader.numChunks(), 3);
    std::vector<SortformerFeatureLoader::Chunk> chunks;
    while (auto chunk = loader.next())
        chunks.push_back(std::move(*chunk));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].leftOffset, 0);
    EXPECT_EQ(chunks[0].chunkLength, 104);
    EXPECT_EQ(chunks[0].chunkFeatures.size(), 104u * 128);
    EXPECT_EQ(chunks[1].leftOffset, 8);
    EXPECT_EQ(chunks[1].chunkLength, 112);
    EXPECT_EQ(chunks[2].rightOffset, 56);
    EXPECT_FALSE(loader.next());
}

} // namespace
} // namespace corvenna
