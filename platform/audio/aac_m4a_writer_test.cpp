#include "platform/audio/aac_m4a_writer.h"
#include "platform/audio/audio_file_reader.h"
#include "testing/platform/audio/test_media.h"
#include "testing/temp_dir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace platform::audio {
namespace {

using test_media::channel;
using test_media::peak;
using test_media::rms;
using testing_support::TempDir;

std::vector<float> between(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    to = std::min(to, samples.size());
    if (from >= to)
        return {};
    return {samples.begin() + static_cast<std::ptrdiff_t>(from),
            samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

struct EncodeCase {
    std::string name;
    int rate;
    int channels;
    std::size_t frames;
    std::size_t block; // frames per write
    double frequency;
};

TEST(AacM4aWriter, EncodedFileReadsBackWithItsLengthAndLevel) {
    const std::vector<EncodeCase> cases{
        {"system audio: 48 kHz stereo", 48000, 2, 96000, 480, 440},
        {"16 kHz mono, odd length", 16000, 1, 20801, 4097, 440},
        {"44.1 kHz mono, one block", 44100, 1, 44100 * 3 / 2, 44100 * 3 / 2, 440},
        // Low enough to pass the encoder's low-pass of the LFE channel.
        {"48 kHz, six channels", 48000, 6, 48000, 1000, 60},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "out.m4a";
        std::vector<double> amplitudes;
        for (int ch = 0; ch < c.channels; ++ch)
            amplitudes.push_back(0.5 / (ch + 1));
        const auto samples = test_media::sine(c.rate, c.frames, c.frequency, amplitudes);
        AacM4aWriter writer(file, c.rate, c.channels);
        for (std::size_t at = 0; at < samples.size(); at += c.block * c.channels) {
            writer.write(std::span<const float>(samples).subspan(
                at, std::min(c.block * c.channels, samples.size() - at)));
        }
        writer.close();
        EXPECT_EQ(writer.frameCount(), static_cast<std::int64_t>(c.frames));
        EXPECT_EQ(testing_support::fileMode(file), 0600u);

        const AudioFileInfo info = probe(file);
        EXPECT_EQ(info.codec, "aac");
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        const double seconds = static_cast<double>(c.frames) / c.rate;
        EXPECT_NEAR(info.duration(), seconds, 0.001);
        const AudioBuffer read = readAll(file);
        EXPECT_NEAR(read.duration(), seconds, 0.001);
        for (int ch = 0; ch < c.channels; ++ch) {
            const auto middle =
                between(channel(read.samples, c.channels, ch), c.frames / 4, c.frames * 3 / 4);
            EXPECT_NEAR(peak(middle), amplitudes[ch], 0.06) << "channel " << ch;
            EXPECT_NEAR(rms(middle), amplitudes[ch] / std::sqrt(2.0), 0.03) << "channel " << ch;
        }
        // Another reader agrees on the container and the length.
        const std::string format =
            test_media::run({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of",
                             "default=nw=1:nk=1", file.string()});
        EXPECT_EQ(format, "mov,mp4,m4a,3gp,3g2,mj2\n");
    }
}

TEST(AacM4aWriter, WritesNonFiniteSamplesAsSilence) {
    TempDir dir;
    const auto file = dir / "out.m4a";
    std::vector<float> samples(48000 * 2, std::numeric_limits<float>::quiet_NaN());
    for (std::size_t i = 0; i < samples.size(); i += 7)
        samples[i] = std::numeric_limits<float>::infinity();
    AacM4aWriter writer(file, 48000, 1);
    writer.write(samples);
    writer.close();
    const AudioBuffer read = readAll(file);
    EXPECT_NEAR(read.duration(), 2.0, 0.001);
    EXPECT_LT(peak(read.samples), 0.001);
}

TEST(AacM4aWriter, RefusesWhatAacCannotHold) {
    TempDir dir;
    struct Case {
        int rate;
        int channels;
        int bitRate;
    };
    for (const Case c : {Case{12345, 1, 0}, Case{0, 1, 0}, Case{200000, 2, 0}, Case{48000, 0, 0},
                         Case{48000, 9, 0}, Case{48000, 1, -5}}) {
        try {
            AacM4aWriter writer(dir / "bad.m4a", c.rate, c.channels, c.bitRate);
            ADD_FAILURE() << c.rate << " Hz, " << c.channels << " channels, " << c.bitRate << " bit/s";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.kind(), AudioFileErrorKind::invalidArgument) << error.what();
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "bad.m4a")) << "a refused file is not left behind";
    }
    try {
        AacM4aWriter writer(dir / "missing-folder" / "out.m4a", 48000, 2);
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.kind(), AudioFileErrorKind::writeFailed);
    }
    AacM4aWriter writer(dir / "stereo.m4a", 48000, 2);
    const std::vector<float> threeSamples{0.1f, 0.2f, 0.3f};
    EXPECT_THROW(writer.write(threeSamples), AudioFileError);
    writer.close();
    writer.close(); // closing again does nothing
    EXPECT_THROW(writer.write(std::vector<float>{0.1f, 0.2f}), AudioFileError);
}

} // namespace
} // namespace platform::audio
