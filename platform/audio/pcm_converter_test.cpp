#include "platform/audio/pcm_converter.h"
#include "testing/platform/audio/test_media.h"

#include <cmath>
#include <gtest/gtest.h>

namespace platform::audio {
namespace {

using test_media::channel;
using test_media::rms;
using test_media::sine;

// Interleaved frames laid out channel after channel instead.
std::vector<float> planar(const std::vector<float>& interleaved, int channels) {
    std::vector<float> out;
    for (int c = 0; c < channels; ++c) {
        const auto one = channel(interleaved, channels, c);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// The middle of a signal, away from the resampler's edges.
std::vector<float> middle(const std::vector<float>& samples) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 4),
            samples.end() - static_cast<std::ptrdiff_t>(samples.size() / 4)};
}

TEST(PcmConverter, ConvertsRatesAndChannelsToTheExactLength) {
    struct Case {
        std::string name;
        int fromRate;
        std::vector<double> amplitudes; // per input channel
        bool interleaved;
        int toRate;
        int toChannels;
        std::size_t frames;
        double expectedRms; // of output channel 0
    };
    const double sineRms = 1 / std::sqrt(2.0);
    // More channels than FFmpeg has speaker layouts for mix to their mean: amplitudes 0.01 ... 0.16 and
    // 0.01 ... 0.64, whose means are 0.085 and 0.325.
    const auto rising = [](int channels) {
        std::vector<double> amplitudes;
        for (int c = 1; c <= channels; ++c)
            amplitudes.push_back(0.01 * c);
        return amplitudes;
    };
    const std::vector<Case> cases{
        {"stereo 48 kHz to mono 16 kHz is the mean", 48000, {0.6, 0.2}, true, 16000, 1, 48000, 0.4 * sineRms},
        {"planar stereo 44.1 kHz to mono 16 kHz", 44100, {0.6, 0.2}, false, 16000, 1, 44101, 0.4 * sineRms},
        {"mono 8 kHz up to 16 kHz", 8000, {0.5}, true, 16000, 1, 8000, 0.5 * sineRms},
        {"mono copied to both channels", 16000, {0.5}, true, 24000, 2, 16000, 0.5 * sineRms},
        {"stereo kept stereo", 22050, {0.3, 0.7}, false, 16000, 2, 22050, 0.3 * sineRms},
        {"16 channels to mono is their mean", 16000, rising(16), true, 16000, 1, 16000, 0.085 * sineRms},
        {"64 planar channels to stereo, the mean on each side", 48000, rising(64), false, 16000, 2, 48000,
         0.325 * sineRms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int channels = static_cast<int>(c.amplitudes.size());
        std::vector<float> input = sine(c.fromRate, c.frames, 440, c.amplitudes);
        if (!c.interleaved)
            input = planar(input, channels);
        const auto out = convertPcm(input, {c.fromRate, channels, c.interleaved}, c.toRate, c.toChannels);
        const auto expectedFrames =
            static_cast<std::size_t>(std::llround(static_cast<double>(c.frames) * c.toRate / c.fromRate));
        ASSERT_EQ(out.size(), expectedFrames * static_cast<std::size_t>(c.toChannels));
        const auto first = channel(out, c.toChannels, 0);
        EXPECT_NEAR(rms(middle(first)), c.expectedRms, 0.01);
        if (c.toChannels == 2 && channels != 2) {
            EXPECT_EQ(first, channel(out, 2, 1));
        }
    }
}

TEST(PcmConverter, RefusesWhatTheResamplerCannotUse) {
    const std::vector<float> three(3, 0.0f);
    struct Case {
        std::string name;
        PcmLayout from;
        int toRate;
        int toChannels;
    };
    const std::vector<Case> cases{
        {"partial frame", {16000, 2, true}, 16000, 1},
        {"no input rate", {0, 1, true}, 16000, 1},
        {"rate too high", {16000, 1, true}, 800000, 1},
        {"no channels", {16000, 0, true}, 16000, 1},
        {"too many output channels", {16000, 1, true}, 16000, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            convertPcm(three, c.from, c.toRate, c.toChannels);
            ADD_FAILURE() << "converted";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.kind(), AudioFileErrorKind::invalidArgument);
        }
    }
    EXPECT_TRUE(convertPcm({}, {16000, 2, true}, 8000, 1).empty());
}

} // namespace
} // namespace platform::audio
