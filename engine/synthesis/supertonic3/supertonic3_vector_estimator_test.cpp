#include "engine/synthesis/supertonic3/supertonic3_vector_estimator.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;

TEST(Supertonic3VectorEstimator, DownloadVariants) {
    EXPECT_EQ(VE::defaultOption().downloadVariant(), "ane-int4");
    EXPECT_EQ(VE::dynamic(Q::int6).downloadVariant(), "dyn-int6");
    EXPECT_EQ(VE::aneBucketed(Q::int8).downloadVariant(), "ane-int8");
    EXPECT_EQ(VE::fp16Dynamic().downloadVariant(), std::nullopt);
    EXPECT_EQ(VE::fp16Dynamic().quantization(), std::nullopt);
}

TEST(Supertonic3VectorEstimator, EqualByKindAndQuantization) {
    EXPECT_NE(VE::dynamic(Q::int8), VE::aneBucketed(Q::int8));
    EXPECT_EQ(VE::dynamic(Q::int6), VE::dynamic(Q::int6));
    EXPECT_NE(VE::dynamic(Q::int6), VE::dynamic(Q::int4));
    EXPECT_EQ(VE::fp16Dynamic(), VE::fp16Dynamic());
}

TEST(Supertonic3Quantization, RawValuesAreExact) {
    EXPECT_EQ(platform::fromString<Q>("int6"), Q::int6);
    EXPECT_EQ(platform::fromString<Q>("int5"), std::nullopt);
    EXPECT_EQ(platform::fromString<Q>("INT8"), std::nullopt);
    EXPECT_EQ(platform::toString(Q::int4), "int4");
}

} // namespace
} // namespace corvenna
