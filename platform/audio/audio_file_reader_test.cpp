#include "platform/audio/audio_file_reader.h"
#include "platform/audio/wav_writer.h"
#include "testing/platform/audio/test_media.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <numeric>

namespace platform::audio {
namespace {

using test_media::channel;
using test_media::ffmpeg;
using test_media::peak;
using test_media::rms;
using test_media::run;
using testing_support::TempDir;

constexpr double kSeconds = 1.5;
constexpr double kFrequency = 440;

// Channel c of every tone carries a 440 Hz sine of amplitude 0.5 / (c + 1), so the order of channels shows.
double amplitudeOf(int channelIndex) {
    return 0.5 / (channelIndex + 1);
}

std::vector<std::string> toneEffects(int channels, const std::string& length) {
    std::vector<std::string> effects{"synth", length, "sine", "440", "remix"};
    for (int c = 0; c < channels; ++c)
        effects.push_back("1v" + std::to_string(amplitudeOf(c)));
    return effects;
}

// A tone made by sox: `encoding` are sox's output options (bits, encoding).
std::filesystem::path soxTone(const std::filesystem::path& file, int rate, int channels,
                              const std::vector<std::string>& encoding, const std::string& length = "1.5") {
    // The rate is given to the generator too, so that a length in samples ("1234s") counts at that rate. "-R"
    // makes sox's dither repeatable: a lossy encoder's overshoot then no longer changes from run to run.
    std::vector<std::string> command{"sox",
                                     "-R",
                                     "-r",
                                     std::to_string(rate),
                                     "-n",
                                     "-r",
                                     std::to_string(rate),
                                     "-c",
                                     std::to_string(channels)};
    command.insert(command.end(), encoding.begin(), encoding.end());
    command.push_back(file.string());
    const auto effects = toneEffects(channels, length);
    command.insert(command.end(), effects.begin(), effects.end());
    run(command);
    return file;
}

// The middle of a decoded file, away from codec start-up and tail effects.
std::vector<float> middle(const AudioBuffer& buffer, int channelIndex) {
    const auto samples = channel(buffer.samples, buffer.channels, channelIndex);
    const auto from = static_cast<std::size_t>(0.2 * buffer.sampleRate);
    const auto to = std::min(samples.size(), static_cast<std::size_t>(1.3 * buffer.sampleRate));
    if (from >= to)
        return {};
    return {samples.begin() + static_cast<std::ptrdiff_t>(from),
            samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

struct FormatCase {
    std::string file;
    int rate;
    int channels;
    std::vector<std::string> sox;   // made by sox with these output options, or else
    std::vector<std::string> codec; // transcoded by ffmpeg from a 16-bit sox master with these options
    bool video;                     // ffmpeg adds a test picture track
    std::string expectedCodec;
    double levelTolerance;
    double lengthTolerance; // seconds
};

class AudioFileReaderFormats : public ::testing::TestWithParam<FormatCase> {};

std::filesystem::path makeCase(const TempDir& dir, const FormatCase& c) {
    const auto file = dir / c.file;
    if (!c.sox.empty())
        return soxTone(file, c.rate, c.channels, c.sox);
    const auto master = soxTone(dir / "master.wav", c.rate, c.channels, {"-b", "16"});
    std::vector<std::string> command;
    if (c.video) {
        command = {"-f", "lavfi",         "-i",       "testsrc=duration=1.5:size=96x64:rate=10",
                   "-i", master.string(), "-shortest"};
    } else {
        command = {"-i", master.string()};
    }
    command.insert(command.end(), c.codec.begin(), c.codec.end());
    command.push_back(file.string());
    ffmpeg(command);
    return file;
}

TEST_P(AudioFileReaderFormats, DecodesLengthChannelsAndLevel) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const auto file = makeCase(dir, c);

    const AudioFileInfo info = probe(file);
    EXPECT_EQ(info.sampleRate, c.rate);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.codec, c.expectedCodec);
    EXPECT_EQ(info.hasVideo, c.video);
    EXPECT_NEAR(info.duration(), kSeconds, c.lengthTolerance);

    const AudioBuffer own = readAll(file);
    ASSERT_EQ(own.sampleRate, c.rate);
    ASSERT_EQ(own.channels, c.channels);
    EXPECT_NEAR(own.duration(), kSeconds, c.lengthTolerance);
    for (int ch = 0; ch < c.channels; ++ch) {
        const auto samples = middle(own, ch);
        EXPECT_NEAR(peak(samples), amplitudeOf(ch), c.levelTolerance) << "channel " << ch;
        EXPECT_NEAR(rms(samples), amplitudeOf(ch) / std::sqrt(2.0), c.levelTolerance) << "channel " << ch;
    }

    const AudioBuffer speechFormat = readAll(file, 16000, 1);
    EXPECT_EQ(speechFormat.sampleRate, 16000);
    EXPECT_EQ(speechFormat.channels, 1);
    const double expected = std::round(static_cast<double>(own.frameCount()) * 16000 / c.rate);
    EXPECT_NEAR(static_cast<double>(speechFormat.frameCount()), expected, 1.0);
    EXPECT_GT(rms(middle(speechFormat, 0)), 0.05);
}

const std::vector<std::string> kInt16{"-b", "16", "-e", "signed-integer"};

INSTANTIATE_TEST_SUITE_P(
    AudioFiles, AudioFileReaderFormats,
    ::testing::Values(
        FormatCase{"s16.wav", 16000, 1, kInt16, {}, false, "pcm_s16le", 0.001, 0},
        FormatCase{
            "s24.wav", 22050, 2, {"-b", "24", "-e", "signed-integer"}, {}, false, "pcm_s24le", 0.001, 0},
        FormatCase{
            "s32.wav", 8000, 6, {"-b", "32", "-e", "signed-integer"}, {}, false, "pcm_s32le", 0.001, 0},
        FormatCase{
            "f32.wav", 48000, 2, {"-b", "32", "-e", "floating-point"}, {}, false, "pcm_f32le", 0.001, 0},
        FormatCase{"tone.flac", 44100, 6, {"-b", "16"}, {}, false, "flac", 0.001, 0},
        // An MP3 header counts whole coded frames, the encoder's delay and padding included.
        FormatCase{
            "tone.mp3", 44100, 2, {}, {"-c:a", "libmp3lame", "-b:a", "192k"}, false, "mp3", 0.03, 0.06},
        FormatCase{"tone.m4a", 48000, 1, {}, {"-c:a", "aac", "-b:a", "128k"}, false, "aac", 0.03, 0.03},
        FormatCase{"tone.ogg", 22050, 2, {}, {"-c:a", "libvorbis"}, false, "vorbis", 0.03, 0.03},
        FormatCase{"tone.opus", 48000, 1, {}, {"-c:a", "libopus", "-b:a", "96k"}, false, "opus", 0.03, 0.03},
        FormatCase{"clip.mp4", 44100, 2, {}, {"-c:v", "libx264", "-c:a", "aac"}, true, "aac", 0.03, 0.1},
        FormatCase{
            "clip.mkv", 16000, 1, {}, {"-c:v", "mpeg4", "-c:a", "libvorbis"}, true, "vorbis", 0.03, 0.1},
        FormatCase{
            "clip.webm", 48000, 2, {}, {"-c:v", "libvpx", "-c:a", "libopus"}, true, "opus", 0.03, 0.1}),
    [](const ::testing::TestParamInfo<FormatCase>& testInfo) {
        std::string name = testInfo.param.file;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return name;
    });

// Phase of a sine of known frequency over a stretch of samples, by projection on sine and cosine at the
// absolute time of each sample: a stretched or shifted signal shows as a phase that moves along the file.
double phaseAt(const std::vector<float>& samples, int rate, std::size_t from, std::size_t count) {
    double s = 0;
    double c = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double angle = 2 * M_PI * kFrequency * static_cast<double>(i) / rate;
        s += samples[i] * std::sin(angle);
        c += samples[i] * std::cos(angle);
    }
    return std::atan2(c, s);
}

struct RateCase {
    int from;
    int to;
    long frames;
};

class AudioFileReaderResampling : public ::testing::TestWithParam<RateCase> {};

TEST_P(AudioFileReaderResampling, KeepsLengthPhaseAndLevel) {
    const RateCase c = GetParam();
    TempDir dir;
    const auto file = soxTone(dir / "tone.wav", c.from, 1, {"-b", "32", "-e", "floating-point"},
                              std::to_string(c.frames) + "s");
    AudioFileReader reader(file, c.to, 1);
    ASSERT_TRUE(reader.frameCount().has_value());
    const auto expected = std::llround(static_cast<double>(c.frames) * c.to / c.from);
    EXPECT_NEAR(static_cast<double>(*reader.frameCount()), static_cast<double>(expected), 1.0);

    const AudioBuffer buffer = readAll(file, c.to, 1);
    EXPECT_NEAR(static_cast<double>(buffer.frameCount()), static_cast<double>(expected), 1.0);
    const std::size_t window = static_cast<std::size_t>(c.to / 10);
    const std::size_t margin = static_cast<std::size_t>(c.to / 20);
    ASSERT_GT(buffer.frameCount(), 2 * (window + margin));
    const double start = phaseAt(buffer.samples, c.to, margin, window);
    const double end = phaseAt(buffer.samples, c.to, buffer.frameCount() - margin - window, window);
    EXPECT_NEAR(start, 0.0, 0.05);
    EXPECT_NEAR(end, start, 0.05) << "the resampled tone drifts";
    EXPECT_NEAR(peak(middle(buffer, 0)), 0.5, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioFileReaderResampling,
                         ::testing::Values(RateCase{44100, 16000, 132301}, RateCase{48000, 16000, 144007},
                                           RateCase{22050, 44100, 66151}, RateCase{8000, 48000, 24001},
                                           RateCase{16000, 22050, 48003}, RateCase{11025, 16000, 33077},
                                           RateCase{44100, 48000, 132299}, RateCase{16000, 16000, 48001}));

TEST(AudioFileReader, MixesChannelsWithoutClippingOrLoss) {
    TempDir dir;
    const auto stereo = soxTone(dir / "stereo.wav", 16000, 2, kInt16);
    const auto mono = soxTone(dir / "mono.wav", 16000, 1, kInt16);
    const auto surround = soxTone(dir / "surround.wav", 16000, 6, kInt16);

    // Stereo to mono is the mean of the two channels (0.5 and 0.25 in phase).
    EXPECT_NEAR(peak(middle(readAll(stereo, 0, 1), 0)), 0.375, 0.002);
    // Mono to stereo copies the channel unchanged to both sides.
    const AudioBuffer widened = readAll(mono, 0, 2);
    EXPECT_NEAR(peak(middle(widened, 0)), 0.5, 0.002);
    EXPECT_NEAR(peak(middle(widened, 1)), 0.5, 0.002);
    // Six channels down to two: sound on both sides, nothing clipped.
    const AudioBuffer folded = readAll(surround, 0, 2);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_GT(peak(middle(folded, ch)), 0.1);
        EXPECT_LE(peak(channel(folded.samples, 2, ch)), 1.0);
    }
}

// Every channel count the reader accepts mixes down, those FFmpeg has no speaker layout for included. Each
// channel holds one value throughout (exact in 16 bits, different from its neighbours', of either sign), so
// the mix shows every channel's weight.
TEST(AudioFileReader, MixesEveryChannelCountItAccepts) {
    struct Case {
        int channels;
        // The writer states 7.1 positions, which FFmpeg's remix weighs by place: one value on every channel.
        bool speakerPositions;
    };
    const Case cases[] = {{1, false},  {2, false},  {8, true},   {9, false}, {15, false},
                          {16, false}, {17, false}, {24, false}, {64, false}};
    constexpr std::size_t kFrames = 1600;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels");
        std::vector<float> values(static_cast<std::size_t>(c.channels), 0.25f);
        if (!c.speakerPositions) {
            for (std::size_t ch = 0; ch < values.size(); ++ch)
                values[ch] = static_cast<float>(static_cast<int>(ch * 37 % 61) - 30) / 256;
        }
        std::vector<float> written;
        for (std::size_t frame = 0; frame < kFrames; ++frame)
            written.insert(written.end(), values.begin(), values.end());
        TempDir dir;
        const auto file = dir / "channels.wav";
        WavWriter writer(file, 16000, c.channels, WavSampleFormat::int16);
        writer.write(written);
        writer.close();

        // Mono is the mean of all channels, and so is each side of stereo (stereo itself is kept as it is).
        const double mean = std::accumulate(values.begin(), values.end(), 0.0) / c.channels;
        try {
            for (const int to : {1, 2}) {
                if (to == c.channels)
                    continue;
                const AudioBuffer mixed = readAll(file, 0, to);
                EXPECT_EQ(mixed.frameCount(), kFrames) << to;
                const auto off = std::find_if(mixed.samples.begin(), mixed.samples.end(),
                                              [&](float sample) { return std::abs(sample - mean) > 1e-6; });
                EXPECT_TRUE(off == mixed.samples.end())
                    << "to " << to << " channels: " << *off << " where the mean is " << mean;
            }
            // At its own count every channel keeps its values, in order.
            EXPECT_EQ(readAll(file).samples, written);
        } catch (const AudioFileError& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(AudioFileReader, SpokenSentenceHasLevel) {
    TempDir dir;
    const auto file = dir / "speech.wav";
    run({"espeak-ng", "-w", file.string(), "The quick brown fox jumps over the lazy dog."});
    const AudioFileInfo info = probe(file);
    EXPECT_EQ(info.channels, 1);
    EXPECT_GT(info.duration(), 1.5);
    const AudioBuffer buffer = readAll(file, 16000, 1);
    EXPECT_NEAR(buffer.duration(), info.duration(), 1.0 / 16000);
    EXPECT_GT(rms(buffer.samples), 0.01);
}

TEST(AudioFileReader, StreamingBlocksMatchTheWholeFile) {
    TempDir dir;
    const auto file = soxTone(dir / "tone.wav", 44100, 2, kInt16);
    const AudioBuffer whole = readAll(file, 16000, 1);
    AudioFileReader reader(file, 16000, 1);
    std::vector<float> streamed;
    std::vector<float> block(777);
    while (const std::size_t n = reader.read(block)) {
        streamed.insert(streamed.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(reader.position(), static_cast<std::int64_t>(streamed.size()));
    }
    EXPECT_EQ(streamed, whole.samples);
    EXPECT_EQ(reader.read(block), 0u) << "the end stays the end";
}

// A WAV this program wrote is read without FFmpeg's format guess and disguised-audio search: the same
// format, length and samples as any other file, a reopening seek included.
TEST(AudioFileReader, AnOwnWavReadsAsAnyFile) {
    TempDir dir;
    struct Case {
        std::string name;
        int rate;
        int channels;
        WavSampleFormat format;
    };
    const std::vector<Case> cases{
        {"16-bit mono", 16000, 1, WavSampleFormat::int16},
        {"16-bit stereo", 44100, 2, WavSampleFormat::int16},
        {"16-bit, extensible header", 48000, 6, WavSampleFormat::int16},
        {"float", 48000, 1, WavSampleFormat::float32},
    };
    const auto readThrough = [](AudioFileReader& reader) {
        std::vector<float> samples;
        std::vector<float> block(4096 * static_cast<std::size_t>(reader.channels()));
        while (const std::size_t n = reader.read(block))
            samples.insert(samples.end(), block.begin(),
                           block.begin() + static_cast<std::ptrdiff_t>(n * reader.channels()));
        return samples;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "own.wav";
        {
            WavWriter writer(file, c.rate, c.channels, c.format);
            std::vector<float> samples(static_cast<std::size_t>(c.rate * c.channels) * 3 / 2);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.4f * static_cast<float>(std::sin(0.01 * static_cast<double>(i * i % 7919)));
            writer.write(samples);
            writer.close();
        }
        for (const int rate : {0, 16000}) {
            AudioFileReader any(file, rate, 1);
            AudioFileReader own(file, rate, 1, AudioFileOrigin::ownWav);
            EXPECT_EQ(own.fileInfo().container, any.fileInfo().container);
            EXPECT_EQ(own.fileInfo().codec, any.fileInfo().codec);
            EXPECT_EQ(own.fileInfo().channels, c.channels);
            EXPECT_EQ(own.frameCount(), any.frameCount());
            const std::vector<float> expected = readThrough(any);
            ASSERT_EQ(readThrough(own), expected) << "at " << rate << " Hz";
            own.seek(100); // back from the end: a jump, or a reopening when resampled
            const std::vector<float> rest = readThrough(own);
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + 100, expected.end()));
        }
        EXPECT_EQ(probe(file, AudioFileOrigin::ownWav).frameCount, probe(file).frameCount);
    }
}

struct SeekCase {
    std::string name;
    std::string file;
    int rate; // 0: the file's own
};

TEST(AudioFileReader, SeeksToExactFrames) {
    TempDir dir;
    soxTone(dir / "tone.wav", 16000, 2, kInt16);
    ffmpeg({"-i", (dir / "tone.wav").string(), "-c:a", "libmp3lame", (dir / "tone.mp3").string()});
    const std::vector<SeekCase> cases{
        {"uncompressed at its own rate", "tone.wav", 0},
        {"uncompressed resampled", "tone.wav", 22050},
        {"compressed", "tone.mp3", 0},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioBuffer whole = readAll(dir / c.file, c.rate, 0);
        const auto frames = static_cast<std::int64_t>(whole.frameCount());
        AudioFileReader reader(dir / c.file, c.rate, 0);
        std::vector<float> block(2000);
        for (const std::int64_t target :
             {std::int64_t{12345}, std::int64_t{100}, frames - 500, std::int64_t{0}}) {
            reader.seek(target);
            EXPECT_EQ(reader.position(), target);
            const std::size_t n = reader.read(block);
            ASSERT_EQ(n, static_cast<std::size_t>(std::min<std::int64_t>(1000, frames - target)));
            const auto begin = whole.samples.begin() + static_cast<std::ptrdiff_t>(target * 2);
            EXPECT_TRUE(std::equal(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n * 2), begin))
                << "at frame " << target;
        }
        reader.seek(frames + 10);
        EXPECT_EQ(reader.read(block), 0u);
    }
}

TEST(AudioFileReader, CountsFramesByDecodingWhenTheContainerDoesNotSay) {
    TempDir dir;
    const auto master = soxTone(dir / "tone.wav", 44100, 1, kInt16);
    const auto file = dir / "tone.aac"; // raw ADTS: its length is only an estimate from the bit rate
    ffmpeg({"-i", master.string(), "-c:a", "aac", "-f", "adts", file.string()});
    EXPECT_FALSE(AudioFileReader(file).frameCount().has_value());
    const AudioFileInfo info = probe(file);
    EXPECT_EQ(static_cast<std::size_t>(info.frameCount), readAll(file).frameCount());
    EXPECT_NEAR(info.duration(), kSeconds, 0.05);
}

struct ErrorCase {
    std::string name;
    std::function<std::filesystem::path(const TempDir&)> make;
    AudioFileErrorKind kind;
};

TEST(AudioFileReader, ReportsTypedErrors) {
    const std::vector<ErrorCase> cases{
        {"missing file", [](const TempDir& dir) { return dir / "missing.wav"; },
         AudioFileErrorKind::cannotOpen},
        {"folder",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir / "folder.wav");
             return dir / "folder.wav";
         },
         AudioFileErrorKind::cannotOpen},
        {"empty file",
         [](const TempDir& dir) {
             testing_support::writeFile(dir / "empty.wav", "");
             return dir / "empty.wav";
         },
         AudioFileErrorKind::emptyFile},
        {"text named .wav",
         [](const TempDir& dir) {
             testing_support::writeFile(dir / "notes.wav", "Shopping list:\n- milk\n- bread\n");
             return dir / "notes.wav";
         },
         AudioFileErrorKind::notAudio},
        {"video without audio",
         [](const TempDir& dir) {
             ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=96x64:rate=10", "-c:v", "libx264",
                     (dir / "silent.mp4").string()});
             return dir / "silent.mp4";
         },
         AudioFileErrorKind::noAudioTrack},
        {"M4A cut before its index",
         [](const TempDir& dir) {
             const auto master = soxTone(dir / "tone.wav", 44100, 1, kInt16);
             ffmpeg({"-i", master.string(), "-c:a", "aac", (dir / "tone.m4a").string()});
             const std::string bytes = testing_support::readFile(dir / "tone.m4a");
             testing_support::writeFile(dir / "cut.m4a", bytes.substr(0, bytes.size() / 2));
             return dir / "cut.m4a";
         },
         AudioFileErrorKind::notAudio},
        {"playlist naming another file",
         [](const TempDir& dir) {
             // A playlist must not make the reader open the audio it names.
             const auto target = soxTone(dir / "target.wav", 16000, 1, kInt16);
             testing_support::writeFile(dir / "list.m3u8",
                                        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.5,\n" + target.string() +
                                            "\n#EXT-X-ENDLIST\n");
             return dir / "list.m3u8";
         },
         AudioFileErrorKind::notAudio},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = c.make(dir);
        try {
            readAll(file);
            ADD_FAILURE() << "no error";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            if (c.kind == AudioFileErrorKind::noAudioTrack) {
                EXPECT_STREQ(error.what(), "This file contains no readable audio track.");
            } else {
                EXPECT_NE(std::string(error.what()).find(file.filename().string()), std::string::npos)
                    << error.what();
            }
        }
        EXPECT_THROW(probe(file), AudioFileError);
    }
}

void appendLittleEndian(std::string& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A RIFF/WAVE file: a "fmt " chunk that declares `fmtSize` bytes (16 is right), then a "data" chunk.
std::string wavFile(int formatTag, int channels, int rate, int bits, const std::string& data,
                    std::uint32_t fmtSize = 16) {
    std::string body = "WAVEfmt ";
    appendLittleEndian(body, fmtSize, 4);
    appendLittleEndian(body, static_cast<std::uint64_t>(formatTag), 2);
    appendLittleEndian(body, static_cast<std::uint64_t>(channels), 2);
    appendLittleEndian(body, static_cast<std::uint64_t>(rate), 4);
    appendLittleEndian(body, static_cast<std::uint64_t>(rate * channels * bits / 8), 4);
    appendLittleEndian(body, static_cast<std::uint64_t>(channels * bits / 8), 2);
    appendLittleEndian(body, static_cast<std::uint64_t>(bits), 2);
    body += "data";
    appendLittleEndian(body, data.size(), 4);
    body += data;
    std::string file = "RIFF";
    appendLittleEndian(file, body.size(), 4);
    return file + body;
}

TEST(AudioFileReader, DamagedHeaderSizesGiveTheReadersOwnError) {
    // 800 frames of 16-bit mono: 1,644 bytes in all.
    std::string data;
    for (int i = 0; i < 800; ++i) {
        const auto sample = static_cast<std::int16_t>(8000 * std::sin(i * 0.17));
        appendLittleEndian(data, static_cast<std::uint16_t>(sample), 2);
    }
    // Chunk sizes that the file cannot hold; FFmpeg reports them as being out of memory.
    for (const std::uint32_t fmtSize : {3090u, 0xE0010u, 0x7FFFFFF0u}) {
        SCOPED_TRACE(fmtSize);
        TempDir dir;
        const auto file = dir / "damaged.wav";
        testing_support::writeFile(file, wavFile(1, 1, 16000, 16, data, fmtSize));
        const std::vector<std::function<void()>> reads{[&] { readAll(file); }, [&] { probe(file); }};
        for (const auto& read : reads) {
            try {
                read();
                ADD_FAILURE() << "no error";
            } catch (const AudioFileError& error) {
                EXPECT_EQ(error.kind(), AudioFileErrorKind::notAudio);
                EXPECT_EQ(error.what(), "The file \"" + file.string() +
                                            "\" is not an audio or video file that can be read.");
            }
        }
    }
}

TEST(AudioFileReader, ALengthInTheHeaderIsBoundedByTheFileSize) {
    TempDir dir;
    // IMA ADPCM (4 bits a sample) whose "fact" chunk then states 4,294,967,280 frames.
    const auto honest = dir / "adpcm.wav";
    run({"sox", "-R", "-n", "-r", "16000", "-c", "1", "-e", "ima-adpcm", honest.string(), "synth", "0.1",
         "sine", "440"});
    std::string bytes = testing_support::readFile(honest);
    const std::size_t fact = bytes.find("fact");
    ASSERT_NE(fact, std::string::npos);
    std::string count;
    appendLittleEndian(count, 0xFFFFFFF0u, 4);
    bytes.replace(fact + 8, 4, count);
    const auto lying = dir / "lying.wav";
    testing_support::writeFile(lying, bytes);

    // Two frames a byte at most: what 4-bit samples can hold.
    const auto largest = static_cast<std::int64_t>(bytes.size()) * 2;
    const AudioFileReader reader(lying);
    ASSERT_TRUE(reader.frameCount());
    EXPECT_LE(*reader.frameCount(), largest);
    EXPECT_LE(probe(lying).frameCount, largest);
    const AudioBuffer read = readAll(lying);
    EXPECT_EQ(read.samples, readAll(honest).samples);
    EXPECT_LE(read.samples.capacity(), static_cast<std::size_t>(largest) + 1);
}

TEST(AudioFileReader, RefusesSamplesThatAreNotFiniteNumbers) {
    struct Case {
        const char* name;
        int bits;
        double value;
    };
    const Case cases[] = {
        {"NaN in 32-bit floats", 32, std::nan("")},
        {"infinity in 32-bit floats", 32, -HUGE_VAL},
        {"NaN in 64-bit floats", 64, std::nan("")},
        {"a double beyond the float's range", 64, 1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data;
        for (int i = 0; i < 4000; ++i) {
            const double sample = i == 2500 ? c.value : 0.25 * std::sin(i * 0.1);
            if (c.bits == 32)
                appendLittleEndian(data, std::bit_cast<std::uint32_t>(static_cast<float>(sample)), 4);
            else
                appendLittleEndian(data, std::bit_cast<std::uint64_t>(sample), 8);
        }
        TempDir dir;
        const auto file = dir / "float.wav";
        testing_support::writeFile(file, wavFile(3, 1, 16000, c.bits, data));
        for (const int rate : {0, 8000}) {
            try {
                readAll(file, rate, 1);
                ADD_FAILURE() << "no error at " << rate << " Hz";
            } catch (const AudioFileError& error) {
                EXPECT_EQ(error.kind(), AudioFileErrorKind::decodeFailed);
                EXPECT_EQ(error.what(), "Could not decode the audio in \"" + file.string() +
                                            "\": a sample is not a finite number.");
            }
        }
    }
}

TEST(AudioFileReader, TruncatedFilesGiveWhatIsReadable) {
    TempDir dir;
    const auto wav = soxTone(dir / "tone.wav", 16000, 1, kInt16);
    const std::string bytes = testing_support::readFile(wav);
    const std::size_t dataStart = bytes.find("data") + 8;
    const std::size_t keptFrames = 5000;
    testing_support::writeFile(dir / "cut.wav", bytes.substr(0, dataStart + keptFrames * 2 + 1));
    const AudioBuffer cut = readAll(dir / "cut.wav");
    EXPECT_EQ(cut.frameCount(), keptFrames);
    const AudioBuffer whole = readAll(wav);
    EXPECT_TRUE(std::equal(cut.samples.begin(), cut.samples.end(), whole.samples.begin()));

    ffmpeg({"-i", wav.string(), "-c:a", "libmp3lame", (dir / "tone.mp3").string()});
    const std::string mp3 = testing_support::readFile(dir / "tone.mp3");
    testing_support::writeFile(dir / "cut.mp3", mp3.substr(0, mp3.size() / 2));
    const AudioBuffer halfMp3 = readAll(dir / "cut.mp3");
    EXPECT_NEAR(halfMp3.duration(), kSeconds / 2, 0.15);
    EXPECT_NEAR(peak(middle(halfMp3, 0)), 0.5, 0.03);
}

TEST(AudioFileReader, RefusesUnusableArguments) {
    TempDir dir;
    const auto file = soxTone(dir / "tone.wav", 16000, 2, kInt16);
    for (const auto& [rate, channels] :
         std::vector<std::pair<int, int>>{{-1, 1}, {800000, 1}, {16000, -1}, {16000, 65}}) {
        try {
            AudioFileReader reader(file, rate, channels);
            ADD_FAILURE() << rate << " Hz, " << channels << " channels";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.kind(), AudioFileErrorKind::invalidArgument);
        }
    }
    AudioFileReader reader(file);
    std::vector<float> tooSmall(1);
    EXPECT_THROW(reader.read(tooSmall), AudioFileError);
    EXPECT_THROW(reader.seek(-1), AudioFileError);
}

} // namespace
} // namespace platform::audio
