#include "engine/synthesis/luxtts/luxtts_mel_extractor.h"
#include "testing/naive_dft.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <span>
#include <vector>

namespace corvenna {
namespace {

// The log-mel frame t of `audio` by the defining formulas in double precision: mirror padding of 512,
// the periodic Hann window, |DFT| by the defining sum, the HTK bank built here, the floor and the logarithm.
std::vector<double> referenceFrame(const std::vector<float>& audio, std::size_t t) {
    const auto a = static_cast<std::int64_t>(audio.size());
    std::vector<double> frame(1024);
    for (std::int64_t i = 0; i < 1024; ++i) {
        const std::int64_t position = static_cast<std::int64_t>(t) * 256 + i - 512; // index into the audio
        std::int64_t source = position;
        if (position < 0)
            source = std::min(a - 1, -position);
        else if (position >= a)
            source = std::max<std::int64_t>(0, 2 * (a - 1) - position);
        frame[static_cast<std::size_t>(i)] = audio[static_cast<std::size_t>(source)] * 0.5 *
                                             (1 - std::cos(2 * M_PI * static_cast<double>(i) / 1024));
    }
    const auto power = testing_support::naivePowerSpectrum(frame);
    const auto mel = [](double f) { return 2595 * std::log10(1 + f / 700); };
    const double top = mel(12000);
    std::vector<double> edges(102);
    for (int i = 0; i < 102; ++i)
        edges[static_cast<std::size_t>(i)] = 700 * (std::pow(10, top * i / 101 / 2595) - 1);
    std::vector<double> out(100);
    for (int m = 0; m < 100; ++m) {
        double sum = 0;
        for (int k = 0; k <= 512; ++k) {
            const double f = 12000.0 * k / 512;
            const double rise = (f - edges[m]) / (edges[m + 1] - edges[m]);
            const double fall = (edges[m + 2] - f) / (edges[m + 2] - edges[m + 1]);
            sum += std::max(0.0, std::min(rise, fall)) * std::sqrt(power[static_cast<std::size_t>(k)]);
        }
        out[static_cast<std::size_t>(m)] = std::log(std::max(sum, 1e-7));
    }
    return out;
}

// Band energies agree within 1e-4 of the frame's strongest band (single-precision transform against the
// double-precision sum); the logarithms of the strong bands agree closely.
void expectFrameNear(std::span<const float> mel, const std::vector<double>& reference, std::size_t frame) {
    double strongest = 0;
    for (double value : reference)
        strongest = std::max(strongest, std::exp(value));
    for (std::size_t m = 0; m < 100; ++m) {
        EXPECT_NEAR(std::exp(static_cast<double>(mel[m])), std::exp(reference[m]), 1e-4 * strongest)
            << "frame " << frame << " band " << m;
        if (std::exp(reference[m]) > 0.01 * strongest) {
            EXPECT_NEAR(mel[m], reference[m], 1e-3) << "frame " << frame << " band " << m;
        }
    }
}

TEST(LuxTtsMelExtractor, FrameCounts) {
    LuxTtsMelExtractor extractor;
    for (const auto& [samples, frames] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 0}, {127, 0}, {128, 1}, {383, 1}, {384, 2}, {120000, 469}}) {
        EXPECT_EQ(LuxTtsMelExtractor::frameCount(static_cast<std::int64_t>(samples)),
                  static_cast<std::int64_t>(frames));
        EXPECT_EQ(extractor.extract(std::vector<float>(samples, 0.25f)).size(), frames * 100) << samples;
    }
}

TEST(LuxTtsMelExtractor, SilenceIsTheFloor) {
    LuxTtsMelExtractor extractor;
    for (float value : extractor.extract(std::vector<float>(2000, 0.0f)))
        EXPECT_FLOAT_EQ(value, std::log(1e-7f));
}

TEST(LuxTtsMelExtractor, TheBankSpansZeroToTwelveKilohertz) {
    const auto& bank = LuxTtsMelExtractor::filterBank();
    ASSERT_EQ(bank.size(), 100u * 513u);
    for (int m = 0; m < 100; ++m)
        EXPECT_EQ(bank[static_cast<std::size_t>(m) * 513], 0.0f) << m; // bin 0 (0 Hz) in no band
    EXPECT_GT(bank[1], 0.0f);                                          // band 0 starts at 0 Hz
    EXPECT_GT(bank[99 * 513 + 511], 0.0f);                             // band 99 ends at 12 kHz
    EXPECT_NEAR(bank[99 * 513 + 512], 0.0f, 1e-6);                     // the top edge itself, up to rounding
    EXPECT_FLOAT_EQ(LuxTtsMelExtractor::window()[512], 1.0f);
    EXPECT_EQ(LuxTtsMelExtractor::window()[0], 0.0f);
}

TEST(LuxTtsMelExtractor, MatchesTheDefiningFormulas) {
    std::vector<float> audio(3000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] =
            static_cast<float>(0.3 * std::sin(0.05 * i) + 0.2 * std::sin(0.71 * i + 1) + 0.01 * (i % 7));
    LuxTtsMelExtractor extractor;
    const auto mel = extractor.extract(audio);
    const auto frames = static_cast<std::size_t>(LuxTtsMelExtractor::frameCount(3000));
    ASSERT_EQ(mel.size(), frames * 100);
    for (std::size_t t : {std::size_t{0}, std::size_t{1}, frames / 2, frames - 1}) {
        expectFrameNear(std::span(mel).subspan(t * 100, 100), referenceFrame(audio, t), t);
    }
}

TEST(LuxTtsMelExtractor, ShortPromptsAreMirroredWithClampedIndices) {
    std::vector<float> audio(200);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(std::sin(0.3 * i));
    LuxTtsMelExtractor extractor;
    const auto mel = extractor.extract(audio);
    ASSERT_EQ(mel.size(), 100u);
    expectFrameNear(mel, referenceFrame(audio, 0), 0);
}

} // namespace
} // namespace corvenna
