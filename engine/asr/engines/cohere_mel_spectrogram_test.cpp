#include "engine/asr/engines/cohere_mel_spectrogram.h"
#include "testing/naive_dft.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace corvenna {
namespace {

using Config = CohereMelSpectrogram::Config;

std::vector<float> testAudio(std::size_t samples, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i)
        audio[i] = 0.4f * std::sin(0.07f * static_cast<float>(i)) +
                   0.2f * std::sin(0.9f * static_cast<float>(i)) + noise(random);
    return audio;
}

// The front end by its definition, in double precision with the naive transform, on the object's own window
// and filter bank.
CohereMelSpectrogram::Output reference(const CohereMelSpectrogram& front, const std::vector<float>& audio) {
    const Config& config = front.config();
    const std::size_t n = audio.size();
    const std::size_t nFFT = static_cast<std::size_t>(front.nFFT());
    const std::size_t hop = static_cast<std::size_t>(config.hopLength);
    std::vector<double> padded(n + nFFT, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const bool emphasise = config.preemph != 0.0f && n >= 2 && i > 0;
        padded[nFFT / 2 + i] =
            emphasise ? audio[i] - static_cast<double>(config.preemph) * audio[i - 1] : audio[i];
    }
    const std::size_t frames = (padded.size() - nFFT) / hop + 1;
    CohereMelSpectrogram::Output out;
    out.validFrames = static_cast<std::int64_t>(n / hop);
    out.mel.assign(static_cast<std::size_t>(config.nMels), std::vector<float>(frames, 0.0f));
    std::vector<std::vector<double>> logMel(out.mel.size(), std::vector<double>(frames));
    for (std::size_t t = 0; t < frames; ++t) {
        std::vector<double> frame(nFFT);
        for (std::size_t i = 0; i < nFFT; ++i)
            frame[i] = padded[t * hop + i] * front.paddedWindow()[i];
        const std::vector<double> power = testing_support::naivePowerSpectrum(frame);
        for (std::size_t m = 0; m < out.mel.size(); ++m) {
            double energy = 0;
            for (std::size_t k = 0; k < power.size(); ++k)
                energy += front.melFilter()[m][k] * std::pow(std::sqrt(power[k]), config.magPower);
            logMel[m][t] = std::log(static_cast<double>(config.logZeroGuard) + energy);
        }
    }
    const std::size_t valid = static_cast<std::size_t>(out.validFrames);
    for (std::size_t m = 0; m < out.mel.size(); ++m) {
        double mean = 0, squares = 0;
        for (std::size_t t = 0; t < valid; ++t)
            mean += logMel[m][t] / static_cast<double>(valid);
        for (std::size_t t = 0; t < valid; ++t)
            squares += (logMel[m][t] - mean) * (logMel[m][t] - mean);
        const double denominator =
            config.cmvnEpsilon + (valid >= 2 ? std::sqrt(squares / (valid - 1.0)) : 0.0);
        for (std::size_t t = 0; t < valid; ++t)
            out.mel[m][t] =
                static_cast<float>(valid >= 2 ? (logMel[m][t] - mean) / denominator : logMel[m][t]);
    }
    return out;
}

TEST(CohereMelSpectrogram, DefaultsMatchTheModelsFrontEnd) {
    const Config config = Config::defaults();
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.winLength, 400);
    EXPECT_EQ(config.hopLength, 160);
    EXPECT_EQ(config.nMels, 128);
    EXPECT_EQ(config.fMin, 0.0f);
    EXPECT_EQ(config.fMax, 8000.0f);
    EXPECT_EQ(config.preemph, 0.97f);
    EXPECT_EQ(config.magPower, 2.0f);
    EXPECT_EQ(config.logZeroGuard, std::ldexp(1.0f, -24));
    EXPECT_EQ(config.cmvnEpsilon, 1e-5f);
}

TEST(CohereMelSpectrogram, WindowIsCentredInThePowerOfTwoTransform) {
    struct Case {
        int winLength;
        int nFFT;
        std::size_t offset;
    };
    for (const Case c :
         {Case{400, 512, 56}, Case{512, 512, 0}, Case{257, 512, 127}, Case{2, 2, 0}, Case{3, 4, 0}}) {
        SCOPED_TRACE(c.winLength);
        Config config = Config::defaults();
        config.winLength = c.winLength;
        config.nMels = 4;
        const CohereMelSpectrogram front(config);
        ASSERT_EQ(front.nFFT(), c.nFFT);
        const auto& window = front.paddedWindow();
        ASSERT_EQ(window.size(), static_cast<std::size_t>(c.nFFT));
        for (std::size_t i = 0; i < window.size(); ++i) {
            const bool inside = i >= c.offset && i < c.offset + static_cast<std::size_t>(c.winLength);
            const double expected =
                inside
                    ? 0.5 * (1 - std::cos(2 * M_PI * static_cast<double>(i - c.offset) / (c.winLength - 1)))
                    : 0.0;
            EXPECT_NEAR(window[i], expected, 1e-6) << i;
        }
        EXPECT_EQ(window[c.offset], 0.0f); // a symmetric window ends in zeros
        EXPECT_NEAR(window[c.offset + static_cast<std::size_t>(c.winLength) - 1], 0.0f, 1e-6f);
    }
}

TEST(CohereMelSpectrogram, FilterTrianglesPeakAtTheirCentresAndVanishAtTheirEdges) {
    // 1024 Hz sampled by a 1024-point transform puts bin k at k Hz; below 1000 Hz the mel scale is linear,
    // so the points of three filters between 0 and 400 Hz fall on bins 0, 100, 200, 300 and 400.
    Config config = Config::defaults();
    config.sampleRate = 1024;
    config.winLength = 1024;
    config.nMels = 3;
    config.fMax = 400.0f;
    const CohereMelSpectrogram front(config);
    const auto& filter = front.melFilter();
    ASSERT_EQ(filter.size(), 3u);
    for (std::size_t m = 0; m < 3; ++m) {
        SCOPED_TRACE(m);
        ASSERT_EQ(filter[m].size(), 513u);
        const std::size_t lower = 100 * m, centre = lower + 100, upper = lower + 200;
        const float area = 2.0f / 200.0f;
        EXPECT_NEAR(filter[m][lower], 0.0f, 1e-6f);
        EXPECT_NEAR(filter[m][centre] / area, 1.0f, 1e-5f);
        EXPECT_NEAR(filter[m][upper], 0.0f, 1e-6f);
        EXPECT_NEAR(filter[m][lower + 25] / area, 0.25f, 1e-5f);
        EXPECT_NEAR(filter[m][centre + 75] / area, 0.25f, 1e-5f);
        for (std::size_t k = upper + 1; k < 513; ++k)
            EXPECT_EQ(filter[m][k], 0.0f) << k;
    }
}

TEST(CohereMelSpectrogram, FeaturesMatchANaiveTransform) {
    struct Case {
        const char* name;
        Config config;
        std::size_t samples;
    };
    Config plain = Config::defaults();
    plain.preemph = 0.0f;
    plain.magPower = 1.0f;
    Config small{8000, 50, 20, 24, 100.0f, 3800.0f, 0.5f, 2.0f, 1e-6f, 1e-3f};
    const Case cases[] = {
        {"defaults", Config::defaults(), 3217},
        {"no pre-emphasis, magnitudes", plain, 1600},
        {"small transform", small, 611},
        {"two hops", Config::defaults(), 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CohereMelSpectrogram front(c.config);
        const std::vector<float> audio = testAudio(c.samples, 7);
        const auto got = front.compute(audio);
        const auto want = reference(front, audio);
        ASSERT_EQ(got.validFrames, want.validFrames);
        ASSERT_EQ(got.mel.size(), want.mel.size());
        for (std::size_t m = 0; m < got.mel.size(); ++m) {
            ASSERT_EQ(got.mel[m].size(), want.mel[m].size());
            for (std::size_t t = 0; t < got.mel[m].size(); ++t)
                ASSERT_NEAR(got.mel[m][t], want.mel[m][t], 2e-3) << "bin " << m << " frame " << t;
        }
    }
}

TEST(CohereMelSpectrogram, FrameCountsAndZeroedTail) {
    const CohereMelSpectrogram front(Config::defaults());
    struct Case {
        std::size_t samples;
        std::size_t frames;
        std::int64_t valid;
    };
    for (const Case c : {Case{0, 1, 0}, Case{1, 1, 0}, Case{159, 1, 0}, Case{160, 2, 1}, Case{319, 2, 1},
                         Case{320, 3, 2}, Case{16000, 101, 100}}) {
        SCOPED_TRACE(c.samples);
        const auto out = front.compute(testAudio(c.samples, 3));
        ASSERT_EQ(out.mel.size(), 128u);
        EXPECT_EQ(out.validFrames, c.valid);
        for (const auto& row : out.mel) {
            ASSERT_EQ(row.size(), c.frames);
            for (std::size_t t = static_cast<std::size_t>(c.valid); t < c.frames; ++t)
                ASSERT_EQ(row[t], 0.0f);
        }
    }
}

TEST(CohereMelSpectrogram, OneValidFrameKeepsItsRawLogMel) {
    const CohereMelSpectrogram front(Config::defaults());
    const std::vector<float> audio = testAudio(200, 5);
    const auto got = front.compute(audio);
    const auto want = reference(front, audio);
    ASSERT_EQ(got.validFrames, 1);
    for (std::size_t m = 0; m < 128; ++m) {
        EXPECT_NEAR(got.mel[m][0], want.mel[m][0], 1e-3);
        EXPECT_EQ(got.mel[m][1], 0.0f);
    }
}

TEST(CohereMelSpectrogram, ConstantRowsNormaliseToZero) {
    const CohereMelSpectrogram front(Config::defaults());
    const auto out = front.compute(std::vector<float>(1600, 0.0f));
    for (const auto& row : out.mel) {
        for (float value : row)
            ASSERT_EQ(value, 0.0f);
    }
}

TEST(CohereMelSpectrogram, ValidFrameCountOfSampleCounts) {
    const CohereMelSpectrogram front(Config::defaults());
    for (const auto& [samples, frames] : {std::pair<std::int64_t, std::int64_t>{-5, 0},
                                          {0, 0},
                                          {159, 0},
                                          {160, 1},
                                          {319, 1},
                                          {560000, 3500}}) {
        EXPECT_EQ(front.validFrameCount(samples), frames) << samples;
    }
}

TEST(CohereMelSpectrogram, PadOrTruncateBringsRowsToTheWidth) {
    struct Case {
        const char* name;
        std::vector<std::size_t> rowLengths;
        std::int64_t valid;
        std::int64_t fixed;
        std::vector<std::size_t> wantLengths;
        std::int64_t featureLength;
    };
    const Case cases[] = {
        {"longer rows cut", {3600, 3600}, 3599, 3500, {3500, 3500}, 3500},
        {"shorter rows padded", {1000, 1000}, 999, 3500, {3500, 3500}, 999},
        {"equal rows kept", {3500}, 3499, 3500, {3500}, 3499},
        {"shorter rows kept when cutting", {3600, 20}, 10, 3500, {3500, 20}, 10},
        {"no rows", {}, 7, 3500, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<float>> mel;
        for (std::size_t length : c.rowLengths)
            mel.emplace_back(length, 1.5f);
        const auto out = CohereMelSpectrogram::padOrTruncate(mel, c.valid, c.fixed);
        EXPECT_EQ(out.featureLength, c.featureLength);
        ASSERT_EQ(out.mel.size(), c.wantLengths.size());
        for (std::size_t r = 0; r < out.mel.size(); ++r) {
            ASSERT_EQ(out.mel[r].size(), c.wantLengths[r]);
            const std::size_t kept = std::min(c.rowLengths[r], c.wantLengths[r]);
            for (std::size_t t = 0; t < out.mel[r].size(); ++t)
                ASSERT_EQ(out.mel[r][t], t < kept ? 1.5f : 0.0f);
        }
    }
}

TEST(CohereMelSpectrogram, RefusesSettingsOutsideTheirRanges) {
    struct Case {
        const char* field;
        Config config;
    };
    Config base = Config::defaults();
    Config win = base, hop = base, rate = base, mels = base;
    win.winLength = 1;
    hop.hopLength = 0;
    rate.sampleRate = 0;
    mels.nMels = 0;
    for (const Case& c :
         {Case{"winLength", win}, Case{"hopLength", hop}, Case{"sampleRate", rate}, Case{"nMels", mels}}) {
        try {
            CohereMelSpectrogram front(c.config);
            ADD_FAILURE() << c.field << " was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
        }
    }
}

TEST(CohereMelSpectrogram, ConcurrentCallsMatchSerialOnes) {
    const CohereMelSpectrogram front(Config::defaults());
    const std::vector<float> a = testAudio(16000, 1), b = testAudio(12000, 2);
    const auto wantA = front.compute(a), wantB = front.compute(b);
    CohereMelSpectrogram::Output gotA, gotB;
    {
        std::jthread first([&] { gotA = front.compute(a); });
        std::jthread second([&] { gotB = front.compute(b); });
    }
    EXPECT_EQ(gotA.mel, wantA.mel);
    EXPECT_EQ(gotB.mel, wantB.mel);
}

} // namespace
} // namespace corvenna
