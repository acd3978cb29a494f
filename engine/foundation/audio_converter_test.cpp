#include "engine/foundation/audio_converter.h"
#include "engine/foundation/audio_wav.h"
#include "platform/audio/audio_file_reader.h"
#include "testing/platform/audio/test_media.h"
#include "testing/temp_dir.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>

namespace corvenna {
namespace {

namespace audio = platform::audio;
using audio::test_media::run;
using audio::test_media::sine;
using testing_support::TempDir;

// Normalised correlation of two signals over their common length.
double correlation(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

double rmsOf(std::span<const float> samples) {
    double sum = 0;
    for (const float s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

std::span<const float> middle(const std::vector<float>& samples) {
    return std::span<const float>(samples).subspan(samples.size() / 4, samples.size() / 2);
}

std::span<const std::byte> bytesOf(const auto& values) {
    return std::as_bytes(std::span(values));
}

// Speech made once per test by espeak-ng (22050 Hz, mono, 16-bit) and turned into other formats by sox and
// ffmpeg.
class ConverterFiles : public ::testing::Test {
protected:
    void SetUp() override {
        run({"espeak-ng", "-w", path("speech.wav"),
             "Quarterly numbers arrive on Thursday; please review the forecast before the meeting."});
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    TempDir dir_;
};

TEST_F(ConverterFiles, ConvertsFilesOfEveryRateFormatAndChannelCountTo16kHzMono) {
    struct Case {
        std::string name;
        std::vector<std::string> command; // makes the file from speech.wav
        double minimumCorrelation;
    };
    const std::string speech = path("speech.wav");
    const std::vector<Case> cases{
        {"speech.wav", {"true"}, 0.999},
        {"stereo44.wav", {"sox", speech, "-r", "44100", "-c", "2", path("stereo44.wav")}, 0.99},
        {"six48.wav", {"sox", speech, "-r", "48000", "-c", "6", path("six48.wav")}, 0.99},
        {"ulaw8.wav", {"sox", speech, "-r", "8000", "-e", "u-law", path("ulaw8.wav")}, 0.9},
        {"float16.wav",
         {"sox", speech, "-r", "16000", "-e", "floating-point", "-b", "32", path("float16.wav")},
         0.99},
        {"stereo32.flac", {"sox", speech, "-r", "32000", "-c", "2", "-b", "24", path("stereo32.flac")}, 0.99},
        {"stereo48.m4a",
         {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", speech, "-ar", "48000", "-ac", "2", "-c:a",
          "aac", "-b:a", "128k", path("stereo48.m4a")},
         0.9},
    };
    const AudioConverter converter;
    const std::vector<float> reference = converter.resampleAudioFile(speech);
    ASSERT_GT(reference.size(), 16000u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.command);
        const audio::AudioFileInfo info = audio::probe(path(c.name));
        const std::vector<float> samples = converter.resampleAudioFile(path(c.name));
        const auto expected = std::llround(static_cast<double>(info.frameCount) * 16000 / info.sampleRate);
        EXPECT_EQ(static_cast<std::int64_t>(samples.size()), expected);
        EXPECT_GT(correlation(samples, reference), c.minimumCorrelation);
        EXPECT_GT(rmsOf(samples), 0.01);
    }
}

TEST_F(ConverterFiles, AnEmptyFileGivesNoSamplesAndUnreadableFilesKeepTheReadersError) {
    const AudioConverter converter;
    const auto header = AudioWAV::data({}, 16000, false);
    testing_support::writeFile(dir_ / "empty.wav", std::string(header.begin(), header.end()));
    EXPECT_TRUE(converter.resampleAudioFile(dir_ / "empty.wav").empty());

    testing_support::writeFile(dir_ / "notes.txt", "not audio at all, just words");
    struct Case {
        std::string name;
        audio::AudioFileErrorKind kind;
    };
    for (const Case& c : std::vector<Case>{{"missing.wav", audio::AudioFileErrorKind::cannotOpen},
                                           {"notes.txt", audio::AudioFileErrorKind::notAudio}}) {
        SCOPED_TRACE(c.name);
        try {
            converter.resampleAudioFile(dir_ / c.name);
            ADD_FAILURE() << "read";
        } catch (const audio::AudioFileError& error) {
            EXPECT_EQ(error.kind(), c.kind);
        }
    }
}

TEST_F(ConverterFiles, AnotherTargetRateIsHonoured) {
    const AudioConverter converter(24000.0);
    const std::vector<float> samples = converter.resampleAudioFile(path("speech.wav"));
    const audio::AudioFileInfo info = audio::probe(path("speech.wav"));
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()),
              std::llround(static_cast<double>(info.frameCount) * 24000 / info.sampleRate));
}

TEST(AudioConverter, ABufferAlreadyInTheTargetFormatIsCopiedSampleForSample) {
    const AudioConverter converter;
    const std::vector<float> samples = sine(16000, 1000, 440, {0.5});
    EXPECT_EQ(converter.resampleBuffer({AudioFormat::monoFloat(16000), samples}), samples);
    // One channel is the same memory whether called interleaved or not.
    EXPECT_EQ(converter.resampleBuffer({{16000, 1, true}, samples}), samples);
    EXPECT_TRUE(converter.resampleBuffer({AudioFormat::monoFloat(16000), {}}).empty());

    const AudioConverter stereoTarget(AudioFormat{16000, 2, true});
    const std::vector<float> stereo = sine(16000, 500, 440, {0.5, 0.25});
    EXPECT_EQ(stereoTarget.resampleBuffer({{16000, 2, true}, stereo}),
              audio::test_media::channel(stereo, 2, 0));
}

TEST(AudioConverter, BuffersOfOneOrTwoChannelsGoThroughTheBandLimitedResampler) {
    struct Case {
        std::string name;
        AudioFormat format;
        std::vector<double> amplitudes;
        std::size_t frames;
        std::size_t expected;
        double expectedRms;
    };
    const double sineRms = 1 / std::sqrt(2.0);
    const std::vector<Case> cases{
        {"stereo 48 kHz", {48000, 2, true}, {0.6, 0.2}, 48000, 16000, 0.4 * sineRms},
        {"stereo 44.1 kHz non-interleaved", {44100, 2, false}, {0.6, 0.2}, 44100, 16000, 0.4 * sineRms},
        {"mono 8 kHz", {8000, 1, false}, {0.5}, 8000, 16000, 0.5 * sineRms},
        {"mono 22.05 kHz interleaved", {22050, 1, true}, {0.5}, 22050, 16000, 0.5 * sineRms},
    };
    const AudioConverter converter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples = sine(static_cast<int>(c.format.sampleRate), c.frames, 440, c.amplitudes);
        if (!c.format.interleaved && c.amplitudes.size() == 2) {
            auto left = audio::test_media::channel(samples, 2, 0);
            const auto right = audio::test_media::channel(samples, 2, 1);
            left.insert(left.end(), right.begin(), right.end());
            samples = left;
        }
        const std::vector<float> out = converter.resampleBuffer({c.format, samples});
        ASSERT_EQ(out.size(), c.expected);
        EXPECT_NEAR(rmsOf(middle(out)), c.expectedRms, 0.01);
    }
}

TEST(AudioConverter, BuffersOfThreeOrMoreChannelsAreAveragedAndInterpolatedLinearly) {
    // Channel c of frame i holds (i + c) / 1000, so the mean is the ramp (i + 2.5) / 1000 and linear
    // interpolation reproduces the ramp at every fractional position.
    struct Case {
        std::string name;
        double rate;
        std::size_t frames;
        bool interleaved;
        std::size_t expected; // integer part of frames ÷ (rate ÷ 16000)
    };
    const std::vector<Case> cases{
        {"48 kHz interleaved", 48000, 4800, true, 1600},
        {"48 kHz non-interleaved", 48000, 4800, false, 1600},
        {"44.1 kHz", 44100, 4410, true, 1600},
        {"16 kHz mixes down only", 16000, 300, true, 300},
    };
    const AudioConverter converter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(c.frames * 6);
        for (std::size_t i = 0; i < c.frames; ++i) {
            for (std::size_t ch = 0; ch < 6; ++ch) {
                const float value = static_cast<float>(i + ch) / 1000.0f;
                samples[c.interleaved ? i * 6 + ch : ch * c.frames + i] = value;
            }
        }
        const std::vector<float> out = converter.resampleBuffer({{c.rate, 6, c.interleaved}, samples});
        ASSERT_EQ(out.size(), c.expected);
        const double ratio = c.rate / 16000;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double position =
                std::min(ratio * static_cast<double>(i), static_cast<double>(c.frames - 1));
            ASSERT_NEAR(out[i], (position + 2.5) / 1000, 1e-5) << "sample " << i;
        }
    }
}

TEST(AudioConverter, ResampleKeepsEqualRatesAndEmptyInputAsTheyAre) {
    const AudioConverter converter;
    const std::vector<float> samples{0.1f, -0.2f, 0.3f, std::nanf("")};
    const auto same = converter.resample(samples, 16000);
    ASSERT_EQ(same.size(), samples.size());
    EXPECT_EQ(0, std::memcmp(same.data(), samples.data(), samples.size() * sizeof(float)));
    EXPECT_TRUE(converter.resample({}, 44100).empty());
    EXPECT_TRUE(converter.resample({}, std::nan("")).empty());
    EXPECT_EQ(converter.resample(sine(8000, 8000, 300, {0.5}), 8000).size(), 16000u);
}

TEST(AudioConverter, CapturedBlocksAreDecodedInTheirOwnFormat) {
    const AudioConverter converter;
    const std::vector<std::int16_t> int16{16384, -32768, 32767, 0};
    const std::vector<std::int32_t> int32{1073741824, -2147483647 - 1};
    const std::vector<float> float32{0.25f, -0.75f};
    struct Case {
        std::string name;
        CaptureFormat format;
        std::span<const std::byte> data;
        std::vector<float> expected;
    };
    const std::vector<Case> cases{
        {"16-bit stereo",
         {48000, 2, CaptureSampleFormat::int16, true},
         bytesOf(int16),
         {0.5f, -1.0f, 32767 / 32768.0f, 0}},
        {"32-bit mono", {16000, 1, CaptureSampleFormat::int32, true}, bytesOf(int32), {0.5f, -1.0f}},
        {"float planar stereo",
         {16000, 2, CaptureSampleFormat::float32, false},
         bytesOf(float32),
         {0.25f, -0.75f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PcmBuffer buffer = converter.extractPcmBuffer({c.format, c.data});
        EXPECT_EQ(buffer.samples, c.expected);
        EXPECT_EQ(buffer.format,
                  (AudioFormat{c.format.sampleRate, c.format.channelCount, c.format.interleaved}));
    }
    // Always converted: planar stereo at the target rate gives channel 0 mixed with channel 1.
    const auto mixed = converter.resampleSampleBuffer({cases[2].format, cases[2].data});
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_NEAR(mixed[0], -0.25f, 1e-6);
    const std::vector<std::int16_t> second(3200, 8192);
    EXPECT_EQ(converter
                  .resampleSampleBuffer(
                      {CaptureFormat{32000, 1, CaptureSampleFormat::int16, true}, bytesOf(second)})
                  .size(),
              1600u);
}

TEST(AudioConverter, ReportsEachFailureWithItsMessage) {
    const AudioConverter converter;
    const std::vector<std::int16_t> oddBytes{1, 2, 3};
    const std::vector<float> three{0.1f, 0.2f, 0.3f};
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no format description",
         [&] {
             converter.resampleSampleBuffer({std::nullopt, bytesOf(oddBytes)});
         },
         "Sample buffer is missing a valid audio format description."},
        {"partial frame",
         [&] {
             converter.extractPcmBuffer(
                 {CaptureFormat{16000, 2, CaptureSampleFormat::int16, true}, bytesOf(oddBytes)});
         },
         "Failed to copy samples from CMSampleBuffer (status: -22)"},
        {"capture rate of zero",
         [&] {
             converter.extractPcmBuffer(
                 {CaptureFormat{0, 1, CaptureSampleFormat::int16, true}, bytesOf(oddBytes)});
         },
         "Failed to create a source audio format description for CMSampleBuffer."},
        {"buffer rate not a number",
         [&] {
             converter.resampleBuffer({{std::nan(""), 1, false}, three});
         },
         "Failed to create a source audio format description for CMSampleBuffer."},
        {"resample from a negative rate", [&] { converter.resample(three, -8000); },
         "Failed to create a source audio format description for CMSampleBuffer."},
        {"fractional rate", [&] { converter.resample(three, 22050.5); }, "Failed to create audio converter"},
        {"rate beyond the resampler", [&] { converter.resample(three, 1e7); },
         "Failed to create audio converter"},
        {"linear resampling into more samples than memory",
         [&] {
             converter.resampleBuffer({{1e-300, 3, true}, three});
         },
         "Failed to create conversion buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const AudioConverterError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    EXPECT_EQ(std::string(AudioConverterError::conversionFailed(std::nullopt).what()),
              "Audio conversion failed: Unknown error");
    EXPECT_EQ(std::string(AudioConverterError::conversionFailed("disk on fire").what()),
              "Audio conversion failed: disk on fire");
    EXPECT_EQ(AudioConverterError::sampleBufferCopyFailed(-12731).status(), -12731);
}

TEST(AudioConverter, RefusesShapesThatWouldReadPastTheSamples) {
    const AudioConverter converter;
    const std::vector<float> five(5, 0.0f);
    EXPECT_THROW(converter.resampleBuffer({{48000, 2, true}, five}), std::invalid_argument);
    EXPECT_THROW(converter.resampleBuffer({{48000, 0, true}, five}), AudioConverterError);
    EXPECT_THROW(converter.resampleBuffer({{48000, 4, false}, five}), std::invalid_argument);
    EXPECT_THROW(AudioConverter(0.0), std::invalid_argument);
    EXPECT_THROW(AudioConverter(16000.5), std::invalid_argument);
    EXPECT_THROW(AudioConverter(std::nan("")), std::invalid_argument);
    EXPECT_THROW(AudioConverter(AudioFormat{16000, 0, false}), std::invalid_argument);
    EXPECT_EQ(AudioConverter().targetFormat(), AudioFormat::monoFloat(16000));
}

} // namespace
} // namespace corvenna
