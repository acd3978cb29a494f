#include "engine/voice/vad_segment.h"
#include "testing/failure_message.h"

#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

TEST(VadSegment, SamplesAreTruncatedTowardZero) {
    const VadSegment segment{0.10001, 1.25};
    EXPECT_DOUBLE_EQ(segment.duration(), 1.25 - 0.10001);
    EXPECT_EQ(segment.startSample(16000), 1600);
    EXPECT_EQ(segment.endSample(16000), 20000);
    EXPECT_EQ(segment.sampleCount(16000), 18400);
    EXPECT_EQ((VadSegment{-0.00001, 0}).startSample(16000), 0);
}

TEST(VadSegment, RefusesSampleIndicesThatAreNotFiniteOr64Bit) {
    struct Case {
        VadSegment segment;
        double rate;
        const char* message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {{nan, 1}, 16000, "VadSegment.startTime nan at 16000.0 Hz is not a sample index that fits 64 bits"},
        {{0, 1e300},
         16000,
         "VadSegment.endTime 1e+300 at 16000.0 Hz is not a sample index that fits 64 bits"},
        {{0, 1},
         std::numeric_limits<double>::infinity(),
         "VadSegment.startTime 0.0 at inf Hz is not a sample index that fits 64 bits"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testing_support::failureMessage([&] { static_cast<void>(c.segment.sampleCount(c.rate)); }),
                  c.message);
    }
    EXPECT_THROW(static_cast<void>((VadSegment{-5e14, 5e14}).sampleCount(16000)), std::invalid_argument);
}

} // namespace
} // namespace corvenna
