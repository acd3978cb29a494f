#include "engine/asr/batch/tdt_duration_mapping.h"
#include "testing/failure_message.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(TdtDurationMapping, MapsIndicesInsideTheBinsAndRefusesTheOthers) {
    const std::vector<int> bins{0, 1, 2, 3, 4};
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(0, bins), 0);
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(1, {0, 2, 5}), 2);
    for (const std::int64_t index : {5, -1}) {
        EXPECT_EQ(testing_support::failureMessage([&] { TdtDurationMapping::mapDurationBin(index, bins); }),
                  "ASR processing failed: Duration bin index out of range: " + std::to_string(index));
    }
}

} // namespace
} // namespace corvenna
