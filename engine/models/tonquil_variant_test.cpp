#include "engine/models/tonquil_constants.h"
#include "engine/models/tonquil_variant.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(TonquilVariant, ReadsOnlyItsExactRawValues) {
    EXPECT_EQ(platform::fromString<TonquilVariant>("micro"), TonquilVariant::micro);
    EXPECT_EQ(platform::fromString<TonquilVariant>("nano"), TonquilVariant::nano);
    EXPECT_EQ(platform::fromString<TonquilVariant>("Micro"), std::nullopt);
    EXPECT_EQ(platform::fromString<TonquilVariant>(""), std::nullopt);
    EXPECT_EQ(platform::toString(TonquilVariant::nano), "nano");
    EXPECT_EQ(kAllTonquilVariants[0], TonquilVariant::micro);
}

TEST(TonquilVariant, PicksItsRepositoryAndLatentWidth) {
    EXPECT_EQ(tonquilRepo(TonquilVariant::micro), Repo::tonquilMicro);
    EXPECT_EQ(tonquilRepo(TonquilVariant::nano), Repo::tonquilNano);
    EXPECT_EQ(TonquilConstants::interChannels(TonquilVariant::micro), 192);
    EXPECT_EQ(TonquilConstants::interChannels(TonquilVariant::nano), 128);
    EXPECT_EQ(TonquilConstants::frameBuckets.back(), TonquilConstants::maxFrames);
    EXPECT_EQ(TonquilConstants::edgeFadeMs * TonquilConstants::sampleRate / 1000, 120.0);
}

} // namespace
} // namespace corvenna
