#include "engine/foundation/htk_mel_filter_bank.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace corvenna {
namespace {

// The bank by its definition in double precision, written independently of the code under test.
std::vector<double> referenceBank(int nMels, int nFFT, double sampleRate, double fMax) {
    const double top = 2595 * std::log10(1 + fMax / 700);
    std::vector<double> edges;
    for (int i = 0; i < nMels + 2; ++i)
        edges.push_back(700 * (std::pow(10.0, top * i / (nMels + 1) / 2595) - 1));
    const int bins = nFFT / 2 + 1;
    std::vector<double> bank(static_cast<std::size_t>(nMels * bins));
    for (int m = 0; m < nMels; ++m)
        for (int k = 0; k < bins; ++k) {
            const double f = sampleRate / 2 * k / (nFFT / 2);
            const double rising = (f - edges[m]) / (edges[m + 1] - edges[m]);
            const double falling = (edges[m + 2] - f) / (edges[m + 2] - edges[m + 1]);
            bank[static_cast<std::size_t>(m * bins + k)] = std::max(0.0, std::min(rising, falling));
        }
    return bank;
}

struct Layout {
    int nMels;
    int nFFT;
    double sampleRate;
};

TEST(HtkMelFilterBank, MatchesTheDefinitionInBothPrecisions) {
    const Layout layouts[] = {{80, 2048, 16000}, {100, 1024, 24000}, {8, 64, 8000}};
    for (const Layout& l : layouts) {
        const std::vector<double> expected = referenceBank(l.nMels, l.nFFT, l.sampleRate, l.sampleRate / 2);
        const std::vector<float> single =
            htkMelFilterBank<float>(l.nMels, l.nFFT, l.sampleRate, 0, l.sampleRate / 2);
        const std::vector<float> twice =
            htkMelFilterBank<double>(l.nMels, l.nFFT, l.sampleRate, 0, l.sampleRate / 2);
        ASSERT_EQ(single.size(), expected.size());
        ASSERT_EQ(twice.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_NEAR(twice[i], expected[i], 1e-6) << l.nMels << " bands, weight " << i;
            ASSERT_NEAR(single[i], expected[i], 2e-4) << l.nMels << " bands, weight " << i;
        }
    }
}

TEST(HtkMelFilterBank, WeightsLieInTheUnitIntervalAndTheOuterBandsMeetTheEdges) {
    const Layout layouts[] = {{80, 2048, 16000}, {100, 1024, 24000}};
    for (const Layout& l : layouts) {
        const int bins = l.nFFT / 2 + 1;
        const std::vector<float> bank =
            htkMelFilterBank<float>(l.nMels, l.nFFT, l.sampleRate, 0, l.sampleRate / 2);
        ASSERT_EQ(bank.size(), static_cast<std::size_t>(l.nMels * bins));
        for (float weight : bank) {
            ASSERT_GE(weight, 0.0f);
            ASSERT_LE(weight, 1.0f);
        }
        for (int m = 0; m < l.nMels; ++m)
            EXPECT_EQ(bank[static_cast<std::size_t>(m * bins)], 0.0f) << "band " << m << " at 0 Hz";
        // The last band falls to zero at the last bin (the upper edge, up to rounding of the edge in single
        // precision); the one before it is still open.
        EXPECT_NEAR(bank.back(), 0.0f, 1e-5f);
        EXPECT_GT(bank[bank.size() - 2], 0.0f);
        // The first band opens right after 0 Hz.
        EXPECT_GT(bank[1], 0.0f);
        // Every band carries weight somewhere.
        for (int m = 0; m < l.nMels; ++m) {
            const auto row = bank.begin() + m * bins;
            EXPECT_GT(*std::max_element(row, row + bins), 0.0f) << "band " << m;
        }
    }
}

TEST(HtkMelFilterBank, HonoursALowerEdge) {
    const std::vector<float> bank = htkMelFilterBank<double>(10, 512, 16000, 1000, 4000);
    const int bins = 257;
    for (int m = 0; m < 10; ++m)
        for (int k = 0; k < bins; ++k) {
            const double f = 16000.0 * k / 512;
            if (f <= 1000 || f >= 4000) {
                EXPECT_EQ(bank[static_cast<std::size_t>(m * bins + k)], 0.0f) << m << ", " << k;
            }
        }
}

TEST(HtkMelFilterBank, RefusesImpossibleLayouts) {
    EXPECT_THROW(htkMelFilterBank<float>(0, 512, 16000, 0, 8000), std::invalid_argument);
    EXPECT_THROW(htkMelFilterBank<float>(10, 1, 16000, 0, 8000), std::invalid_argument);
    EXPECT_THROW(htkMelFilterBank<float>(10, 512, 0, 0, 8000), std::invalid_argument);
    EXPECT_THROW(htkMelFilterBank<double>(10, 512, 16000, 8000, 8000), std::invalid_argument);
    EXPECT_THROW(htkMelFilterBank<double>(10, 512, 16000, -1, 8000), std::invalid_argument);
    EXPECT_THROW(htkMelFilterBank<double>(10, 512, NAN, 0, 8000), std::invalid_argument);
}

} // namespace
} // namespace corvenna
