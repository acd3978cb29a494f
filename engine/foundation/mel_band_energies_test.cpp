#include "engine/foundation/htk_mel_filter_bank.h"
#include "engine/foundation/mel_band_energies.h"
#include "engine/foundation/periodic_hann_window.h"
#include "engine/foundation/reflect_pad.h"
#include "testing/naive_dft.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <vector>

namespace corvenna {
namespace {

std::vector<float> noiseSignal(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> signal(count);
    for (float& sample : signal)
        sample = value(random);
    return signal;
}

struct Layout {
    int nFFT;
    int winLength;
    int hop;
    int nMels;
    double sampleRate;
    MelBandEnergies::Spectrum spectrum;
};

TEST(MelBandEnergies, MatchesADoublePrecisionNaiveTransform) {
    const Layout layouts[] = {
        {2048, 1200, 300, 80, 16000, MelBandEnergies::Spectrum::power},
        {1024, 1024, 256, 100, 24000, MelBandEnergies::Spectrum::magnitude},
        {64, 40, 16, 10, 8000, MelBandEnergies::Spectrum::power},
    };
    for (const Layout& l : layouts) {
        const std::vector<float> window = centredPeriodicHannWindow(l.winLength, l.nFFT, 6.2831855f);
        const std::vector<float> bank =
            htkMelFilterBank<double>(l.nMels, l.nFFT, l.sampleRate, 0, l.sampleRate / 2);
        MelBandEnergies energies(l.nFFT, l.hop, window, bank, l.spectrum);
        const std::vector<float> padded = reflectPad(noiseSignal(static_cast<std::size_t>(l.hop * 5), 3),
                                                     static_cast<std::size_t>(l.nFFT / 2));
        const std::size_t frames = energies.framesFitting(padded.size());
        ASSERT_EQ(frames, 6u);
        const std::vector<float> got = energies.compute(padded, frames);
        ASSERT_EQ(got.size(), frames * static_cast<std::size_t>(l.nMels));
        const std::size_t bins = static_cast<std::size_t>(l.nFFT / 2 + 1);
        for (std::size_t j = 0; j < frames; ++j) {
            std::vector<double> frame(static_cast<std::size_t>(l.nFFT));
            for (std::size_t i = 0; i < frame.size(); ++i)
                frame[i] = static_cast<double>(padded[j * static_cast<std::size_t>(l.hop) + i]) * window[i];
            std::vector<double> spectrum = testing_support::naivePowerSpectrum(frame);
            if (l.spectrum == MelBandEnergies::Spectrum::magnitude)
                for (double& value : spectrum)
                    value = std::sqrt(value);
            for (std::size_t m = 0; m < static_cast<std::size_t>(l.nMels); ++m) {
                double expected = 0;
                for (std::size_t k = 0; k < bins; ++k)
                    expected += bank[m * bins + k] * spectrum[k];
                ASSERT_NEAR(got[j * static_cast<std::size_t>(l.nMels) + m], expected, 1e-4 * expected + 1e-4)
                    << l.nFFT << "-point frame " << j << ", band " << m;
            }
        }
    }
}

TEST(MelBandEnergies, CountsTheFramesThatFitWhole) {
    MelBandEnergies energies(16, 4, std::vector<float>(16, 1.0f), std::vector<float>(9 * 3, 1.0f),
                             MelBandEnergies::Spectrum::power);
    EXPECT_EQ(energies.nMels(), 3);
    EXPECT_EQ(energies.framesFitting(0), 0u);
    EXPECT_EQ(energies.framesFitting(15), 0u);
    EXPECT_EQ(energies.framesFitting(16), 1u);
    EXPECT_EQ(energies.framesFitting(19), 1u);
    EXPECT_EQ(energies.framesFitting(20), 2u);
    const std::vector<float> signal(20, 0.0f);
    EXPECT_EQ(energies.compute(signal, 2), std::vector<float>(6, 0.0f));
    EXPECT_TRUE(energies.compute(signal, 0).empty());
    EXPECT_THROW(energies.compute(signal, 3), std::invalid_argument);
}

TEST(MelBandEnergies, RefusesMismatchedParts) {
    const auto make = [](int nFFT, int hop, std::size_t window, std::size_t bank) {
        MelBandEnergies(nFFT, hop, std::vector<float>(window, 1.0f), std::vector<float>(bank, 1.0f),
                        MelBandEnergies::Spectrum::power);
    };
    EXPECT_THROW(make(16, 0, 16, 9), std::invalid_argument);
    EXPECT_THROW(make(16, 4, 15, 9), std::invalid_argument);
    EXPECT_THROW(make(16, 4, 16, 10), std::invalid_argument);
    EXPECT_THROW(make(16, 4, 16, 0), std::invalid_argument);
    EXPECT_NO_THROW(make(16, 4, 16, 18));
}

} // namespace
} // namespace corvenna
