#include "engine/foundation/audio_mel_spectrogram.h"
#include "testing/naive_dft.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace corvenna {
namespace {

using LogFloorMode = AudioMelSpectrogram::LogFloorMode;
using PaddingMode = AudioMelSpectrogram::PaddingMode;
using testing_support::naivePowerSpectrum;

constexpr float kFloor24 = 5.9604645e-8f; // 2^-24

struct Config {
    std::string name;
    int sampleRate;
    int nMels;
    int nFFT;
    int hop;
    int win;
    float preemph;
    int padTo;
    float logFloor;
    LogFloorMode mode;
    bool periodic;

    AudioMelSpectrogram make() const {
        return {sampleRate, nMels, nFFT, hop, win, preemph, padTo, logFloor, mode, periodic};
    }
};

const Config kCommon{"common", 16000, 128, 512, 160, 400, 0.97f, 1, kFloor24, LogFloorMode::additive, false};

// Broadband audio with a tone on top, so that every band holds energy far above the floor.
std::vector<float> testAudio(std::size_t n, unsigned seed = 3) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    std::vector<float> audio(n);
    for (std::size_t i = 0; i < n; ++i)
        audio[i] = uniform(random) + 0.5f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
    return audio;
}

double logOf(double energy, const Config& c) {
    return c.mode == LogFloorMode::additive ? std::log(energy + c.logFloor)
                                            : std::log(std::max<double>(energy, c.logFloor));
}

std::vector<double> melOf(const std::vector<double>& power, const AudioMelSpectrogram& mel, const Config& c) {
    std::vector<double> bands;
    for (const auto& row : mel.getFilterbank()) {
        double energy = 0;
        for (std::size_t k = 0; k < power.size(); ++k)
            energy += row[k] * power[k];
        bands.push_back(logOf(energy, c));
    }
    return bands;
}

// The framed front end written out directly: pad, pre-emphasise, window centred in each frame, naive DFT.
// Returns [frame][band] for `frames` frames.
std::vector<std::vector<double>> referenceFramed(const AudioMelSpectrogram& mel, const Config& c,
                                                 const std::vector<float>& audio, float last,
                                                 PaddingMode padding, std::int64_t frames) {
    const std::size_t pad = padding == PaddingMode::center ? static_cast<std::size_t>(c.nFFT / 2) : 0;
    std::vector<double> padded(audio.size() + 2 * pad, 0.0);
    for (std::size_t i = 0; i < audio.size(); ++i)
        padded[pad + i] = audio[i] - static_cast<double>(c.preemph) * (i == 0 ? last : audio[i - 1]);
    const auto& window = mel.getHannWindow();
    const std::size_t offset = static_cast<std::size_t>((c.nFFT - c.win) / 2);
    std::vector<std::vector<double>> out;
    for (std::int64_t t = 0; t < frames; ++t) {
        std::vector<double> frame(static_cast<std::size_t>(c.nFFT), 0.0);
        for (std::size_t j = 0; j < static_cast<std::size_t>(c.win); ++j) {
            const std::size_t at = static_cast<std::size_t>(t * c.hop) + offset + j;
            if (at < padded.size())
                frame[offset + j] = padded[at] * window[j];
        }
        out.push_back(melOf(naivePowerSpectrum(frame), mel, c));
    }
    return out;
}

TEST(AudioMelSpectrogram, BothLayoutsMatchANaiveDftReference) {
    const std::vector<Config> configs{
        kCommon,
        {"no pre-emphasis, clamped, periodic, padded to 16", 16000, 80, 400, 160, 400, 0.0f, 16, 1e-10f,
         LogFloorMode::clamped, true},
        {"odd transform, narrow window", 8000, 40, 255, 100, 200, 0.97f, 3, 1e-5f, LogFloorMode::additive,
         false},
    };
    const std::vector<float> audio = testAudio(4000);
    const float last = 0.3f;
    for (const Config& c : configs) {
        SCOPED_TRACE(c.name);
        AudioMelSpectrogram mel = c.make();
        const auto flat = mel.computeFlat(audio, last);
        const auto transposed = mel.computeFlatTransposed(audio, last);
        const std::int64_t frames = (4000 + 2 * (c.nFFT / 2) - c.win) / c.hop + 1;
        ASSERT_EQ(flat.melLength, frames);
        ASSERT_EQ(transposed.melLength, frames);
        ASSERT_EQ(flat.numFrames, (frames + c.padTo - 1) / c.padTo * c.padTo);
        ASSERT_EQ(transposed.numFrames, flat.numFrames);
        const std::int64_t g = flat.numFrames;
        ASSERT_EQ(flat.mel.size(), static_cast<std::size_t>(c.nMels * g));

        const auto expected = referenceFramed(mel, c, audio, last, PaddingMode::center, frames);
        for (std::int64_t t = 0; t < g; ++t) {
            for (std::int64_t i = 0; i < c.nMels; ++i) {
                const float bandMajor = flat.mel[static_cast<std::size_t>(i * g + t)];
                const float frameMajor = transposed.mel[static_cast<std::size_t>(t * c.nMels + i)];
                ASSERT_EQ(bandMajor, frameMajor) << "frame " << t << " band " << i;
                if (t < frames) {
                    ASSERT_NEAR(bandMajor, expected[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)],
                                2e-3)
                        << "frame " << t << " band " << i;
                } else {
                    ASSERT_EQ(bandMajor, 0.0f) << "padding frame " << t;
                }
            }
        }
    }
}

TEST(AudioMelSpectrogram, FrameCountsFollowThePaddingMode) {
    struct Case {
        std::string name;
        std::size_t samples;
        PaddingMode padding;
        std::optional<std::int64_t> expected;
        int padTo;
        std::int64_t melLength;
        std::int64_t numFrames;
    };
    const std::vector<Case> cases{
        {"one second, centred", 16000, PaddingMode::center, std::nullopt, 1, 101, 101},
        {"padded to a multiple of 16", 16000, PaddingMode::center, std::nullopt, 16, 101, 112},
        {"one sample, centred", 1, PaddingMode::center, std::nullopt, 1, 1, 1},
        {"pre-padded window's worth: the quotient truncates toward zero", 400, PaddingMode::prePadded,
         std::nullopt, 1, 1, 1},
        {"pre-padded too short", 352, PaddingMode::prePadded, std::nullopt, 1, 0, 1},
        {"pre-padded exactly one transform", 512, PaddingMode::prePadded, std::nullopt, 1, 1, 1},
        {"expected count replaces the computed one", 400, PaddingMode::prePadded, 5, 1, 5, 5},
        {"expected count of zero", 16000, PaddingMode::center, 0, 1, 0, 1},
        {"negative expected count", 16000, PaddingMode::center, -3, 1, 0, 1},
        {"empty audio", 0, PaddingMode::center, std::nullopt, 1, 0, 1},
        {"empty audio with an expected count", 0, PaddingMode::prePadded, 4, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = kCommon;
        config.padTo = c.padTo;
        AudioMelSpectrogram mel = config.make();
        const auto audio = testAudio(c.samples);
        const auto result = mel.computeFlatTransposed(audio, 0, c.padding, c.expected);
        EXPECT_EQ(result.melLength, c.melLength);
        EXPECT_EQ(result.numFrames, c.numFrames);
        ASSERT_EQ(result.mel.size(), static_cast<std::size_t>(128 * c.numFrames));
        if (c.melLength == 0) {
            EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
        }
        // Frames added by padTo stay 0.0, not the log floor.
        for (std::int64_t t = c.melLength; t < c.numFrames && c.melLength > 0; ++t)
            for (std::size_t i = 0; i < 128; ++i)
                ASSERT_EQ(result.mel[static_cast<std::size_t>(t) * 128 + i], 0.0f);
    }
}

TEST(AudioMelSpectrogram, ExpectedFramesPastThePrePaddedAudioHoldTheLogFloor) {
    AudioMelSpectrogram mel = kCommon.make();
    const auto audio = testAudio(400);
    const auto result = mel.computeFlatTransposed(audio, 0, PaddingMode::prePadded, 5);
    const auto reference = referenceFramed(mel, kCommon, audio, 0, PaddingMode::prePadded, 5);
    const float floorLog = std::log(kFloor24);
    for (std::size_t t = 0; t < 5; ++t) {
        for (std::size_t i = 0; i < 128; ++i) {
            const float value = result.mel[t * 128 + i];
            if (t >= 3) {
                ASSERT_FLOAT_EQ(value, floorLog) << t << "/" << i;
            } else {
                ASSERT_NEAR(value, reference[t][i], 2e-3) << t << "/" << i;
            }
        }
    }
    EXPECT_GT(result.mel[2 * 128 + 10], floorLog + 1); // frame 2 still holds signal
}

TEST(AudioMelSpectrogram, SilenceGivesTheLogOfTheFloor) {
    struct Case {
        LogFloorMode mode;
        float floor;
        float expected;
    };
    for (const Case& c : std::vector<Case>{{LogFloorMode::additive, kFloor24, -16.635532f},
                                           {LogFloorMode::clamped, 1e-10f, -23.025850f}}) {
        Config config = kCommon;
        config.mode = c.mode;
        config.logFloor = c.floor;
        AudioMelSpectrogram mel = config.make();
        const std::vector<float> silence(1600, 0.0f);
        for (const auto& result : {mel.computeFlat(silence, 0), mel.computeFlatTransposed(silence, 0)}) {
            ASSERT_EQ(result.melLength, 11);
            for (const float value : result.mel)
                ASSERT_NEAR(value, c.expected, 1e-4);
        }
    }
}

TEST(AudioMelSpectrogram, PreEmphasisCarriesTheLastSampleOfThePreviousChunk) {
    AudioMelSpectrogram mel = kCommon.make();
    const auto audio = testAudio(1000, 11);
    const auto withLast = mel.computeFlatTransposed(audio, 0.8f);
    const auto withoutLast = mel.computeFlatTransposed(audio, 0.0f);
    const auto reference =
        referenceFramed(mel, kCommon, audio, 0.8f, PaddingMode::center, withLast.melLength);
    EXPECT_NE(withLast.mel, withoutLast.mel);
    for (std::size_t i = 0; i < 128; ++i)
        ASSERT_NEAR(withLast.mel[i], reference[0][i], 2e-3);

    // Without pre-emphasis the transposed form copies the samples and never looks at the last one.
    Config plain = kCommon;
    plain.preemph = 0;
    AudioMelSpectrogram flat = plain.make();
    const auto ignored = flat.computeFlatTransposed(audio, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(ignored.mel, flat.computeFlatTransposed(audio, 0.5f).mel);
}

TEST(AudioMelSpectrogram, TheReferencePathFramesWithoutPaddingOrPreEmphasis) {
    AudioMelSpectrogram mel = kCommon.make();
    struct Case {
        std::size_t samples;
        std::int64_t frames;
    };
    for (const Case& c : std::vector<Case>{{16000, 98}, {300, 1}, {400, 1}, {560, 2}, {0, 0}}) {
        SCOPED_TRACE(c.samples);
        const auto audio = testAudio(c.samples, 5);
        const auto result = mel.compute(audio);
        EXPECT_EQ(result.melLength, c.frames);
        if (c.frames == 0) {
            EXPECT_TRUE(result.mel.empty());
            continue;
        }
        ASSERT_EQ(result.mel.size(), 1u);
        ASSERT_EQ(result.mel[0].size(), 128u);
        ASSERT_EQ(result.mel[0][0].size(), static_cast<std::size_t>(c.frames));
        for (std::int64_t t = 0; t < c.frames; t += std::max<std::int64_t>(1, c.frames / 5)) {
            std::vector<double> frame(512, 0.0);
            for (std::size_t j = 0; j < 400; ++j) {
                const std::size_t at = static_cast<std::size_t>(t) * 160 + j;
                if (at < audio.size())
                    frame[j] = audio[at] * mel.getHannWindow()[j];
            }
            const auto expected = melOf(naivePowerSpectrum(frame), mel, kCommon);
            for (std::size_t i = 0; i < 128; ++i)
                ASSERT_NEAR(result.mel[0][i][static_cast<std::size_t>(t)], expected[i], 2e-3)
                    << t << "/" << i;
        }
    }
}

TEST(AudioMelSpectrogram, WindowsAreHannWindowsOfTheirKind) {
    Config symmetric = kCommon;
    const auto symmetricWindow = symmetric.make().getHannWindow();
    ASSERT_EQ(symmetricWindow.size(), 400u);
    EXPECT_EQ(symmetricWindow[0], 0.0f);
    EXPECT_NEAR(symmetricWindow[399], 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(symmetricWindow[199], symmetricWindow[200]);
    const auto largest =
        std::max_element(symmetricWindow.begin(), symmetricWindow.end()) - symmetricWindow.begin();
    EXPECT_TRUE(largest == 199 || largest == 200) << largest;

    Config periodic = kCommon;
    periodic.periodic = true;
    const auto periodicWindow = periodic.make().getHannWindow();
    EXPECT_EQ(periodicWindow[0], 0.0f);
    EXPECT_FLOAT_EQ(periodicWindow[200], 1.0f);
    for (std::size_t n = 0; n < 400; ++n)
        ASSERT_NEAR(periodicWindow[n], 0.5 * (1 - std::cos(2 * M_PI * static_cast<double>(n) / 400)), 1e-6);

    Config single = kCommon;
    single.win = 1;
    EXPECT_EQ(single.make().getHannWindow(), std::vector<float>{1.0f});
}

// Slaney's mel scale in double precision.
double hzToMel(double hz) {
    return hz >= 1000 ? 15 + std::log(hz / 1000) / (std::log(6.4) / 27) : hz * 3 / 200;
}
double melToHz(double mel) {
    return mel >= 15 ? 1000 * std::exp((mel - 15) * (std::log(6.4) / 27)) : mel * 200 / 3;
}

TEST(AudioMelSpectrogram, FilterBankHoldsAreaNormalisedSlaneyTriangles) {
    const AudioMelSpectrogram mel = kCommon.make();
    const auto& bank = mel.getFilterbank();
    ASSERT_EQ(bank.size(), 128u);
    const double top = hzToMel(8000);
    for (std::size_t i = 0; i < bank.size(); ++i) {
        ASSERT_EQ(bank[i].size(), 257u);
        const double left = melToHz(top * static_cast<double>(i) / 129);
        const double centre = melToHz(top * static_cast<double>(i + 1) / 129);
        const double right = melToHz(top * static_cast<double>(i + 2) / 129);
        const double peak = 2 / (right - left);
        for (std::size_t k = 0; k < 257; ++k) {
            const double f = static_cast<double>(k) * 16000 / 512;
            double expected = 0;
            if (left <= f && f < centre)
                expected = peak * (f - left) / (centre - left);
            else if (centre <= f && f <= right)
                expected = peak * (right - f) / (right - centre);
            ASSERT_NEAR(bank[i][k], expected, 1e-3 * peak) << "filter " << i << " bin " << k;
            ASSERT_LE(bank[i][k], peak * 1.0001);
        }
        // Wide filters sample their triangle finely enough to show its unit area.
        if (right - left > 500) {
            double area = 0;
            for (const float w : bank[i])
                area += w * (16000.0 / 512);
            EXPECT_NEAR(area, 1.0, 0.02) << "filter " << i;
        }
    }
    EXPECT_EQ(bank[0][0], 0.0f);     // the first filter starts at 0 Hz
    EXPECT_GT(bank[127][255], 0.0f); // the last one reaches up to 8000 Hz
}

TEST(AudioMelSpectrogram, RefusesShapesThatWouldOverrunItsBuffers) {
    struct Case {
        std::string name;
        std::function<void(Config&)> change;
    };
    const std::vector<Case> cases{
        {"window longer than the transform", [](Config& c) { c.win = 513; }},
        {"negative window", [](Config& c) { c.win = -1; }},
        {"no hop", [](Config& c) { c.hop = 0; }},
        {"no transform",
         [](Config& c) {
             c.nFFT = 0;
             c.win = 0;
         }},
        {"negative transform", [](Config& c) { c.nFFT = -512; }},
        {"no bands", [](Config& c) { c.nMels = 0; }},
        {"no sample rate", [](Config& c) { c.sampleRate = 0; }},
        {"absurd filter bank",
         [](Config& c) {
             c.nMels = 1 << 20;
             c.nFFT = 1 << 20;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = kCommon;
        c.change(config);
        EXPECT_THROW(config.make(), std::invalid_argument);
    }
    AudioMelSpectrogram mel = kCommon.make();
    const auto audio = testAudio(1000);
    EXPECT_THROW(
        mel.computeFlatTransposed(audio, 0, PaddingMode::center, std::numeric_limits<std::int64_t>::max()),
        std::length_error);
    EXPECT_THROW(mel.computeFlatTransposed(audio, 0, PaddingMode::center, std::int64_t{1} << 60),
                 std::length_error);

    Config padded = kCommon;
    padded.padTo = -7;
    EXPECT_EQ(padded.make().padTo(), 1);
}

} // namespace
} // namespace corvenna
