#include "platform/audio/aac_m4a_writer.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/audio/interrupted_recording.h"
#include "platform/audio/wav_writer.h"
#include "testing/platform/audio/test_media.h"
#include "testing/temp_dir.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace platform::audio {
namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

using test_media::le32;
using test_media::le32At;

// A WAV file as WavWriter leaves it when it is killed while it records: the header it wrote when it began
// (sizes of no audio), then the audio it had handed to the system.
struct WavFormat {
    int rate;
    int channels;
    WavSampleFormat format;
};

std::string wavBytes(const std::filesystem::path& file, const WavFormat& format,
                     const std::vector<float>& samples) {
    WavWriter writer(file, format.rate, format.channels, format.format);
    writer.write(samples);
    writer.close();
    return readFile(file);
}

std::size_t headerSize(const std::string& whole) {
    return whole.find("data") + 8;
}

struct WavCase {
    const char* name;
    WavFormat format;
    // The file as found, from the whole file the writer would have written.
    std::function<std::string(const std::string& whole, const std::string& begun)> found;
    InterruptedRecording outcome;
    std::size_t framesKept; // of the 1,000 written
};

TEST(InterruptedRecording, AWavFileGetsTheSizesOfTheAudioOnDisk) {
    constexpr std::size_t kFrames = 1000;
    const WavFormat floatMono{44100, 1, WavSampleFormat::float32};
    const auto sizes = [](std::string bytes, std::uint32_t riff, std::uint32_t data) {
        const std::size_t dataSize = bytes.find("data") + 4;
        bytes.replace(4, 4, le32(riff));
        bytes.replace(dataSize, 4, le32(data));
        return bytes;
    };
    const std::vector<WavCase> cases{
        {"killed while recording: the sizes of its start", floatMono,
         [](const std::string& whole, const std::string& begun) {
             return begun + whole.substr(headerSize(whole));
         },
         InterruptedRecording::readable, kFrames},
        {"sizes of 0xFFFFFFFF", floatMono,
         [&](const std::string& whole, const std::string&) { return sizes(whole, 0xFFFFFFFF, 0xFFFFFFFF); },
         InterruptedRecording::readable, kFrames},
        {"sizes larger than the file", floatMono,
         [&](const std::string& whole, const std::string&) {
             return sizes(whole, static_cast<std::uint32_t>(whole.size() + 4000),
                          static_cast<std::uint32_t>(whole.size() + 3000));
         },
         InterruptedRecording::readable, kFrames},
        {"sizes of an earlier patch, the audio after it", floatMono,
         [&](const std::string& whole, const std::string&) {
             return sizes(whole, static_cast<std::uint32_t>(headerSize(whole) - 8 + 400), 400);
         },
         InterruptedRecording::readable, kFrames},
        {"a last frame cut short", WavFormat{48000, 2, WavSampleFormat::int16},
         [](const std::string& whole, const std::string& begun) {
             return begun + whole.substr(headerSize(whole)) + std::string("\x01\x02\x03", 3);
         },
         InterruptedRecording::readable, kFrames},
        {"six channels of floats, extensible header", WavFormat{16000, 6, WavSampleFormat::float32},
         [](const std::string& whole, const std::string& begun) {
             return begun + whole.substr(headerSize(whole), whole.size() - headerSize(whole) - 5);
         },
         InterruptedRecording::readable, kFrames - 1},
        {"whole", floatMono, [](const std::string& whole, const std::string&) { return whole; },
         InterruptedRecording::whole, kFrames},
        {"killed before its first audio", floatMono,
         [](const std::string&, const std::string& begun) { return begun + std::string(3, '\0'); },
         InterruptedRecording::empty, 0},
        {"not a WAV file", floatMono,
         [](const std::string&, const std::string&) { return std::string(5000, 'x'); },
         InterruptedRecording::unknown, 0},
        {"no data chunk in its header", floatMono,
         [](const std::string& whole, const std::string&) { return whole.substr(0, headerSize(whole) - 8); },
         InterruptedRecording::unknown, 0},
    };
    for (const WavCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::vector<float> samples =
            test_media::sine(c.format.rate, kFrames, 440,
                             std::vector<double>(static_cast<std::size_t>(c.format.channels), 0.5));
        const std::string whole = wavBytes(dir / "whole.wav", c.format, samples);
        const std::string begun = wavBytes(dir / "begun.wav", c.format, {});
        const auto file = dir / "found.wav";
        const std::string found = c.found(whole, begun);
        writeFile(file, found);

        ASSERT_EQ(completeInterruptedWav(file), c.outcome);
        const std::string mended = readFile(file);
        if (c.outcome != InterruptedRecording::readable) {
            EXPECT_EQ(mended, found) << "left as it was";
            if (c.outcome != InterruptedRecording::whole)
                continue;
        }
        const std::size_t blockAlign =
            static_cast<std::size_t>(c.format.channels) * (c.format.format == WavSampleFormat::int16 ? 2 : 4);
        const std::size_t header = headerSize(whole);
        ASSERT_EQ(mended.size(), header + c.framesKept * blockAlign) << "whole frames only";
        EXPECT_EQ(le32At(mended, 4), mended.size() - 8);
        EXPECT_EQ(le32At(mended, header - 4), c.framesKept * blockAlign);
        if (const std::size_t fact = mended.find("fact"); fact < header) {
            EXPECT_EQ(le32At(mended, fact + 8), c.framesKept);
        }
        EXPECT_EQ(mended.substr(header), whole.substr(header, c.framesKept * blockAlign))
            << "the audio as written";
        EXPECT_EQ(mended.substr(8, whole.find("fact") - 8), whole.substr(8, whole.find("fact") - 8))
            << "the format as written";
        // Common tools read it as it is now.
        EXPECT_EQ(test_media::run({"soxi", "-s", file.string()}), std::to_string(c.framesKept) + "\n");
        EXPECT_EQ(readAll(file).frameCount(), c.framesKept);
        EXPECT_EQ(completeInterruptedWav(file), InterruptedRecording::whole) << "made whole";
        EXPECT_EQ(readFile(file), mended) << "a second pass changes nothing";
    }
}

// The ends of the top-level boxes of an MP4 file.
std::vector<std::size_t> boxEnds(const std::string& bytes) {
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = size << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        if (size < 8 || at + size > bytes.size())
            break;
        at += size;
        ends.push_back(at);
    }
    return ends;
}

struct M4aCase {
    const char* name;
    M4aLayout layout;
    std::function<std::size_t(const std::vector<std::size_t>& ends, std::size_t size)> cut; // bytes found
    InterruptedRecording outcome;
    // Where the mended file ends: 0 as found, else after this many top-level boxes of the whole one.
    std::size_t boxesKept;
};

TEST(InterruptedRecording, AnM4aFileWrittenInFragmentsLosesOnlyItsLastFragmentCutShort) {
    // ftyp, moov, then a moof and an mdat a second, each second's pair whole on disk before the next one.
    const std::vector<M4aCase> cases{
        {"cut in the samples of its fourth second", M4aLayout::fragmented,
         [](const std::vector<std::size_t>& ends, std::size_t) { return ends[8] + 100; },
         InterruptedRecording::readable, 8},
        {"cut in the index of its fourth second", M4aLayout::fragmented,
         [](const std::vector<std::size_t>& ends, std::size_t) { return ends[7] + 20; },
         InterruptedRecording::readable, 8},
        {"cut after three whole seconds", M4aLayout::fragmented,
         [](const std::vector<std::size_t>& ends, std::size_t) { return ends[7]; },
         InterruptedRecording::readable, 0},
        {"cut between a second's index and its samples", M4aLayout::fragmented,
         [](const std::vector<std::size_t>& ends, std::size_t) { return ends[8]; },
         InterruptedRecording::readable, 8},
        {"closed", M4aLayout::fragmented,
         [](const std::vector<std::size_t>&, std::size_t size) { return size; }, InterruptedRecording::whole,
         0},
        {"cut in its first second", M4aLayout::fragmented,
         [](const std::vector<std::size_t>& ends, std::size_t) { return ends[2] + 100; },
         InterruptedRecording::empty, 2},
        {"indexed at its end, closed", M4aLayout::indexedAtEnd,
         [](const std::vector<std::size_t>&, std::size_t size) { return size; }, InterruptedRecording::whole,
         0},
        {"indexed at its end, cut before its index", M4aLayout::indexedAtEnd,
         [](const std::vector<std::size_t>& ends, std::size_t) { return ends[ends.size() - 2] + 10; },
         InterruptedRecording::unknown, 0},
    };
    TempDir dir;
    const std::vector<float> samples = test_media::sine(48000, 48000 * 11 / 2, 440, {0.5, 0.5});
    std::map<M4aLayout, std::string> written;
    for (const M4aLayout layout : {M4aLayout::fragmented, M4aLayout::indexedAtEnd}) {
        AacM4aWriter writer(dir / "whole.m4a", 48000, 2, 128000, layout);
        writer.write(samples);
        writer.close();
        written[layout] = readFile(dir / "whole.m4a");
    }
    for (const M4aCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& bytes = written[c.layout];
        const std::vector<std::size_t> ends = boxEnds(bytes);
        ASSERT_EQ(ends.back(), bytes.size());
        if (c.layout == M4aLayout::fragmented) {
            ASSERT_GE(ends.size(), 12u) << "ftyp, moov and five seconds in pairs";
        }
        const auto file = dir / "found.m4a";
        const std::string found = bytes.substr(0, c.cut(ends, bytes.size()));
        writeFile(file, found);

        ASSERT_EQ(completeInterruptedM4a(file), c.outcome);
        const std::string mended = readFile(file);
        EXPECT_EQ(mended, c.boxesKept == 0 ? found : bytes.substr(0, ends[c.boxesKept - 1]));
        if (c.outcome != InterruptedRecording::readable && c.outcome != InterruptedRecording::whole)
            continue;
        // ffmpeg decodes every packet without an error.
        EXPECT_NO_THROW(test_media::run(
            {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}));
        EXPECT_GT(probe(file).duration(), 0.9);
    }
    writeFile(dir / "text.m4a", "no boxes here");
    EXPECT_EQ(completeInterruptedM4a(dir / "text.m4a"), InterruptedRecording::unknown);
    EXPECT_EQ(readFile(dir / "text.m4a"), "no boxes here");
}

TEST(InterruptedRecording, AFileThatCannotBeOpenedIsAnError) {
    TempDir dir;
    EXPECT_THROW(completeInterruptedWav(dir / "missing.wav"), AudioFileError);
    EXPECT_THROW(completeInterruptedM4a(dir.path()), AudioFileError);
}

} // namespace
} // namespace platform::audio
