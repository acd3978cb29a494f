#include "engine/synthesis/plinset/plinset_variant.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(PlinsetVariant, RawValuesRepositoriesAndFolders) {
    EXPECT_EQ(platform::fromString<PlinsetVariant>("fp32"), PlinsetVariant::fp32);
    EXPECT_EQ(platform::fromString<PlinsetVariant>("INT8"), std::nullopt);
    EXPECT_EQ(PlinsetVariants::allCases[0], PlinsetVariant::int8);
    EXPECT_EQ(PlinsetVariants::repo(PlinsetVariant::int8), Repo::plinsetInt8);
    EXPECT_EQ(PlinsetVariants::repo(PlinsetVariant::fp32), Repo::plinsetFp32);
    EXPECT_EQ(PlinsetVariants::subdirectory(PlinsetVariant::fp32), "fp32");
}

} // namespace
} // namespace corvenna
