#include "engine/asr/batch/encoder_cache_manager.h"
#include "testing/multi_array_values.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureValue;
using platform::neural::MultiArray;

TEST(EncoderCacheManager, InitialCachesAreZero) {
    const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    EXPECT_EQ(caches.channel->shape(), (platform::neural::Shape{17, 1, 70, 512}));
    EXPECT_EQ(caches.time->shape(), (platform::neural::Shape{17, 1, 512, 8}));
    EXPECT_EQ(caches.channel->type(), ElementType::Float32);
    EXPECT_EQ(caches.time->type(), ElementType::Float32);
    EXPECT_EQ(caches.len->type(), ElementType::Int32);
    EXPECT_EQ(testing_support::valuesOf(*caches.len), std::vector<double>{0});
    for (const auto& array : {caches.channel, caches.time}) {
        const auto values = testing_support::valuesOf(*array);
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double v) { return v == 0; }));
    }
}

TEST(EncoderCacheManager, ZeroArrayOfARefusedShapeThrows) {
    EXPECT_THROW(EncoderCacheManager::createZeroArray({-1, 4}, ElementType::Float32),
                 platform::neural::ArrayError);
}

TEST(EncoderCacheManager, ExtractsWhatTheOutputHas) {
    const auto channel = MultiArray::make({2}, ElementType::Float32);
    const DictionaryFeatureProvider output(
        {{"channel_out", channel}, {"len_out", FeatureValue::fromInt64(3)}});
    const auto caches =
        EncoderCacheManager::extractCachesFromOutput(output, "channel_out", "time_out", "len_out");
    EXPECT_EQ(caches.channel, channel);
    EXPECT_FALSE(caches.time);
    EXPECT_FALSE(caches.len); // not a multi-array
}

} // namespace
} // namespace corvenna
