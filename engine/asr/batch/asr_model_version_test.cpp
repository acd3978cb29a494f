#include "engine/asr/batch/asr_model_version.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(AsrModelVersion, PropertiesOfEveryVersion) {
    struct Case {
        AsrModelVersion version;
        bool v3Family;
        std::int64_t blank;
        std::int64_t layers;
        std::int64_t hidden;
        bool fused;
        Repo repo;
    };
    const Case cases[] = {
        {AsrModelVersion::v2, false, 1024, 2, 1024, false, Repo::parakeetV2},
        {AsrModelVersion::v3, true, 8192, 2, 1024, false, Repo::parakeetV3},
        {AsrModelVersion::vondrel, true, 8192, 2, 1024, false, Repo::parakeetVondrel},
        {AsrModelVersion::tessaly, true, 8192, 2, 1024, false, Repo::parakeetTessaly},
        {AsrModelVersion::quorin2, true, 8192, 2, 1024, false, Repo::quorin2},
        {AsrModelVersion::tdtCtc110m, false, 1024, 1, 512, true, Repo::parakeetTdtCtc110m},
        {AsrModelVersion::tdtJa, false, 3072, 2, 1024, false, Repo::parakeetJa},
    };
    ASSERT_EQ(std::size(cases), kAllAsrModelVersions.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(caseName(c.version)));
        EXPECT_EQ(isV3Family(c.version), c.v3Family);
        EXPECT_EQ(blankId(c.version), c.blank);
        EXPECT_EQ(decoderLayers(c.version), c.layers);
        EXPECT_EQ(encoderHiddenSize(c.version), c.hidden);
        EXPECT_EQ(hasFusedEncoder(c.version), c.fused);
        EXPECT_EQ(repository(c.version), c.repo);
    }
}

} // namespace
} // namespace corvenna
