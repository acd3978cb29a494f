#include "engine/synthesis/styletts2/styletts2_mel_extractor.h"
#include "testing/naive_dft.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace corvenna {
namespace {

TEST(StyleTTS2MelExtractor, CountsOneFramePerHopPlusOne) {
    StyleTTS2MelExtractor extractor = StyleTTS2MelExtractor::standard();
    struct Case {
        std::size_t samples;
        int frames;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {299, 1}, {300, 2}, {24000, 81}, {24299, 81}, {24300, 82}};
    for (const Case& c : cases) {
        const auto result = extractor.compute(std::vector<float>(c.samples, 0.1f));
        EXPECT_EQ(result.frames, c.frames) << c.samples;
        EXPECT_EQ(result.mel.size(), static_cast<std::size_t>(80 * c.frames)) << c.samples;
    }
}

TEST(StyleTTS2MelExtractor, EmptyAudioGivesOneFrameOfTheFloor) {
    StyleTTS2MelExtractor extractor = StyleTTS2MelExtractor::standard();
    const auto result = extractor.compute({});
    ASSERT_EQ(result.frames, 1);
    for (float value : result.mel)
        EXPECT_NEAR(value, -1.87823f, 1e-5f);
}

TEST(StyleTTS2MelExtractor, AConstantSignalGivesEqualFramesAwayFromTheEdges) {
    StyleTTS2MelExtractor extractor = StyleTTS2MelExtractor::standard();
    const auto result = extractor.compute(std::vector<float>(24000, 0.25f));
    const std::size_t frames = static_cast<std::size_t>(result.frames);
    for (std::size_t m = 0; m < 80; ++m)
        for (std::size_t j = 5; j + 5 < frames; ++j)
            ASSERT_EQ(result.mel[m * frames + j], result.mel[m * frames + 5]) << m << ", " << j;
    // A constant is all in the lowest band.
    EXPECT_GT(result.mel[5], result.mel[79 * frames + 5]);
}

// The same features computed in double precision with the defining sum of the transform.
std::vector<double> referenceMel(const std::vector<float>& audio, int frames) {
    const int nFFT = 2048, winLength = 1200, hop = 300, nMels = 80, bins = 1025;
    std::vector<double> padded;
    const int n = static_cast<int>(audio.size());
    for (int j = 0; j < 1024; ++j)
        padded.push_back(audio[static_cast<std::size_t>(std::min(n - 1, 1024 - j))]);
    padded.insert(padded.end(), audio.begin(), audio.end());
    for (int m = 0; m < 1024; ++m)
        padded.push_back(audio[static_cast<std::size_t>(std::max(0, n - 2 - m))]);
    std::vector<double> window(nFFT, 0.0);
    for (int i = 0; i < winLength; ++i)
        window[static_cast<std::size_t>(424 + i)] = 0.5 * (1 - std::cos(2 * M_PI * i / winLength));
    const double top = 2595 * std::log10(1 + 8000.0 / 700);
    std::vector<double> edges;
    for (int i = 0; i < nMels + 2; ++i)
        edges.push_back(700 * (std::pow(10.0, top * i / (nMels + 1) / 2595) - 1));
    std::vector<double> mel(static_cast<std::size_t>(nMels * frames));
    for (int j = 0; j < frames; ++j) {
        std::vector<double> frame(nFFT);
        for (int i = 0; i < nFFT; ++i)
            frame[static_cast<std::size_t>(i)] =
                padded[static_cast<std::size_t>(j * hop + i)] * window[static_cast<std::size_t>(i)];
        const std::vector<double> power = testing_support::naivePowerSpectrum(frame);
        for (int m = 0; m < nMels; ++m) {
            double energy = 0;
            for (int k = 0; k < bins; ++k) {
                const double f = k * 16000.0 / nFFT;
                const double weight =
                    std::max(0.0, std::min((f - edges[m]) / (edges[m + 1] - edges[m]),
                                           (edges[m + 2] - f) / (edges[m + 2] - edges[m + 1])));
                energy += weight * power[static_cast<std::size_t>(k)];
            }
            mel[static_cast<std::size_t>(m * frames + j)] = (std::log(1e-5 + energy) + 4) / 4;
        }
    }
    return mel;
}

TEST(StyleTTS2MelExtractor, MatchesADoublePrecisionReference) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> audio(1500);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = sample(random) + 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    StyleTTS2MelExtractor extractor = StyleTTS2MelExtractor::standard();
    const auto result = extractor.compute(audio);
    ASSERT_EQ(result.frames, 6);
    const std::vector<double> expected = referenceMel(audio, result.frames);
    ASSERT_EQ(result.mel.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(result.mel[i], expected[i], 1e-3) << "value " << i;
}

} // namespace
} // namespace corvenna
