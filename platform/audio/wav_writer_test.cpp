#include "platform/audio/audio_file_reader.h"
#include "platform/audio/wav_writer.h"
#include "testing/platform/audio/test_media.h"
#include "testing/temp_dir.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace platform::audio {
namespace {

using testing_support::fileMode;
using testing_support::readFile;
using testing_support::TempDir;

using test_media::le16;
using test_media::le32;

// The sub-format GUIDs of the extensible header: the plain format tag, then a fixed tail.
const std::string kGuidTail("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
const std::string kPcmGuid = le32(1) + kGuidTail;
const std::string kFloatGuid = le32(3) + kGuidTail;

struct HeaderCase {
    std::string name;
    int rate;
    int channels;
    WavSampleFormat format;
    std::string header; // for three frames
};

TEST(WavWriter, WritesExactHeaders) {
    const std::vector<HeaderCase> cases{
        {"16-bit mono", 16000, 1, WavSampleFormat::int16,
         "RIFF" + le32(36 + 6) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(16000) + le32(32000) +
             le16(2) + le16(16) + "data" + le32(6)},
        {"16-bit stereo", 44100, 2, WavSampleFormat::int16,
         "RIFF" + le32(36 + 12) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(2) + le32(44100) +
             le32(176400) + le16(4) + le16(16) + "data" + le32(12)},
        {"float mono", 48000, 1, WavSampleFormat::float32,
         "RIFF" + le32(50 + 12) + "WAVE" + "fmt " + le32(18) + le16(3) + le16(1) + le32(48000) +
             le32(192000) + le16(4) + le16(32) + le16(0) + "fact" + le32(4) + le32(3) + "data" + le32(12)},
        {"16-bit six channels", 22050, 6, WavSampleFormat::int16,
         "RIFF" + le32(60 + 36) + "WAVE" + "fmt " + le32(40) + le16(0xFFFE) + le16(6) + le32(22050) +
             le32(264600) + le16(12) + le16(16) + le16(22) + le16(16) + le32(0x3F) + kPcmGuid + "data" +
             le32(36)},
        {"float six channels", 8000, 6, WavSampleFormat::float32,
         "RIFF" + le32(72 + 72) + "WAVE" + "fmt " + le32(40) + le16(0xFFFE) + le16(6) + le32(8000) +
             le32(192000) + le16(24) + le16(32) + le16(22) + le16(32) + le32(0x3F) + kFloatGuid + "fact" +
             le32(4) + le32(3) + "data" + le32(72)},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "out.wav";
        {
            WavWriter writer(file, c.rate, c.channels, c.format);
            writer.write(std::vector<float>(static_cast<std::size_t>(3 * c.channels), 0.25f));
            writer.close();
            EXPECT_EQ(writer.frameCount(), 3);
        }
        const std::string bytes = readFile(file);
        const std::size_t sampleBytes = c.format == WavSampleFormat::int16 ? 2 : 4;
        ASSERT_EQ(bytes.size(), c.header.size() + 3 * c.channels * sampleBytes);
        EXPECT_EQ(bytes.substr(0, c.header.size()), c.header);
        EXPECT_EQ(fileMode(file), 0600u);
        // A second reader agrees: sox reads the count and format from the header.
        EXPECT_EQ(test_media::run({"soxi", "-s", file.string()}), "3\n");
        EXPECT_EQ(test_media::run({"soxi", "-c", file.string()}), std::to_string(c.channels) + "\n");
    }
}

TEST(WavWriter, ConvertsFloatsTo16BitByRoundingAndClipping) {
    struct Case {
        float sample;
        std::int16_t stored;
    };
    const std::vector<Case> cases{
        {0.0f, 0},
        {0.5f, 16384},
        {-0.5f, -16384},
        {1.0f, 32767},
        {-1.0f, -32768},
        {1.5f, 32767},
        {-7.0f, -32768},
        {1.0f / 32768, 1},
        {0.6f / 32768, 1},
        {-0.4f / 32768, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
    };
    TempDir dir;
    const auto file = dir / "out.wav";
    std::vector<float> samples;
    for (const Case& c : cases)
        samples.push_back(c.sample);
    WavWriter writer(file, 16000, 1, WavSampleFormat::int16);
    writer.write(samples);
    writer.close();
    const std::string bytes = readFile(file);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::int16_t stored = 0;
        std::memcpy(&stored, bytes.data() + 44 + 2 * i, 2);
        EXPECT_EQ(stored, cases[i].stored) << "sample " << cases[i].sample;
    }
}

TEST(WavWriter, RoundTripsThroughTheReader) {
    struct Case {
        std::string name;
        int rate;
        int channels;
        WavSampleFormat format;
    };
    const std::vector<Case> cases{
        {"16-bit mono", 16000, 1, WavSampleFormat::int16},
        {"16-bit stereo", 44100, 2, WavSampleFormat::int16},
        {"float stereo", 48000, 2, WavSampleFormat::float32},
        {"float six channels", 22050, 6, WavSampleFormat::float32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "out.wav";
        std::vector<double> amplitudes;
        for (int ch = 0; ch < c.channels; ++ch)
            amplitudes.push_back(0.9 / (ch + 1));
        const auto samples = test_media::sine(c.rate, 30011, 440, amplitudes);
        {
            WavWriter writer(file, c.rate, c.channels, c.format);
            // Uneven blocks, across the writer's internal buffer size.
            std::size_t at = 0;
            for (std::size_t frames = 1; at < samples.size(); frames = frames * 3 + 1) {
                const std::size_t count = std::min(frames * c.channels, samples.size() - at);
                writer.write(std::span<const float>(samples).subspan(at, count));
                at += count;
            }
        } // the destructor finishes the file

        const AudioFileInfo info = probe(file);
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.frameCount, 30011);
        const AudioBuffer read = readAll(file);
        ASSERT_EQ(read.samples.size(), samples.size());
        const double tolerance = c.format == WavSampleFormat::int16 ? 0.5 / 32768 : 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            ASSERT_NEAR(read.samples[i], samples[i], tolerance) << "sample " << i;
        }
    }
}

TEST(WavWriter, FileIsCompleteAfterEachFlushWhileRecording) {
    TempDir dir;
    const auto file = dir / "capture.wav";
    WavWriter writer(file, 16000, 1, WavSampleFormat::float32);
    EXPECT_EQ(readAll(file).frameCount(), 0u) << "a file with no samples yet is a valid empty recording";

    const auto first = test_media::sine(16000, 8000, 440, {0.5});
    writer.write(first);
    writer.flush();
    EXPECT_EQ(readAll(file).samples, first);

    const auto second = test_media::sine(16000, 4000, 880, {0.25});
    writer.write(second);
    writer.close();
    std::vector<float> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(readAll(file).samples, both);

    writer.close(); // closing again does nothing
    EXPECT_THROW(writer.write(first), AudioFileError);
}

TEST(WavWriter, RefusesUnusableInput) {
    TempDir dir;
    struct Case {
        int rate;
        int channels;
    };
    for (const Case c : {Case{0, 1}, Case{-8000, 1}, Case{16000, 0}, Case{16000, 65}}) {
        try {
            WavWriter writer(dir / "bad.wav", c.rate, c.channels, WavSampleFormat::int16);
            ADD_FAILURE() << c.rate << " Hz, " << c.channels << " channels";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.kind(), AudioFileErrorKind::invalidArgument);
        }
    }
    try {
        WavWriter writer(dir / "missing-folder" / "out.wav", 16000, 1, WavSampleFormat::int16);
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.kind(), AudioFileErrorKind::writeFailed);
    }

    WavWriter writer(dir / "stereo.wav", 16000, 2, WavSampleFormat::int16);
    const std::vector<float> threeSamples{0.1f, 0.2f, 0.3f};
    try {
        writer.write(threeSamples);
        ADD_FAILURE() << "accepted half a frame";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.kind(), AudioFileErrorKind::invalidArgument);
    }
    writer.close();
    EXPECT_EQ(readAll(dir / "stereo.wav").frameCount(), 0u);
}

} // namespace
} // namespace platform::audio
