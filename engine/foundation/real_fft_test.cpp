#include "engine/foundation/real_fft.h"
#include "testing/naive_dft.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace corvenna {
namespace {

using testing_support::naivePowerSpectrum;

TEST(RealFft, MatchesTheDefiningSumForEvenAndOddLengths) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1, 1);
    for (const int length : {1, 2, 3, 5, 8, 15, 256, 400, 401, 512, 1000, 1024}) {
        SCOPED_TRACE(length);
        std::vector<float> frame(static_cast<std::size_t>(length));
        for (float& value : frame)
            value = uniform(random);
        RealFft fft(length);
        std::vector<float> power(static_cast<std::size_t>(fft.bins()));
        fft.powerSpectrum(frame, power);
        const std::vector<double> expected = naivePowerSpectrum(frame);
        // Rounding grows with the total energy, which bounds every bin.
        double energy = 0;
        for (const float v : frame)
            energy += static_cast<double>(v) * v;
        for (std::size_t k = 0; k < expected.size(); ++k)
            ASSERT_NEAR(power[k], expected[k], 1e-4 * energy + 1e-6) << "bin " << k;
        // A second transform on the same plan gives the same answer.
        std::vector<float> again(power.size());
        fft.powerSpectrum(frame, again);
        EXPECT_EQ(again, power);
    }
}

TEST(RealFft, RefusesLengthsAndSpansItWasNotMadeFor) {
    EXPECT_THROW(RealFft(0), std::invalid_argument);
    EXPECT_THROW(RealFft(-4), std::invalid_argument);
    RealFft fft(8);
    std::vector<float> frame(8), power(5), shortFrame(7), longPower(6);
    EXPECT_NO_THROW(fft.powerSpectrum(frame, power));
    EXPECT_THROW(fft.powerSpectrum(shortFrame, power), std::invalid_argument);
    EXPECT_THROW(fft.powerSpectrum(frame, longPower), std::invalid_argument);
}

} // namespace
} // namespace corvenna
