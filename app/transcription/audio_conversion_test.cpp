#include "app/library/provider_error.h"
#include "app/transcription/audio_conversion.h"
#include "app/transcription/transcription_test_media.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/task.h"
#include "testing/temp_dir.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace vellorquin {
namespace {

using testing_support::TempDir;
namespace media = test_media;

class AudioConversionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempDir>();
        speech_ = media::speak(*folder_ / "speech.wav", "Please transcribe this short recording.");
        speechSeconds_ = platform::audio::probe(speech_).duration();
    }
    static void TearDownTestSuite() { folder_.reset(); }

    static std::unique_ptr<TempDir> folder_;
    static std::filesystem::path speech_;
    static double speechSeconds_;
    TempDir dir_;
};

std::unique_ptr<TempDir> AudioConversionTest::folder_;
std::filesystem::path AudioConversionTest::speech_;
double AudioConversionTest::speechSeconds_ = 0;

std::string providerMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const ProviderError& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("other error: ") + error.what();
    }
    return "no error";
}

TEST_F(AudioConversionTest, TurnsRecordingsOfEveryKindInto16kHzMono16BitWav) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path& speech, const TempDir& dir)> make;
        bool isMovie;
    } cases[] = {
        {"espeak WAV at 22.05 kHz", [](const auto& speech, const auto&) { return speech; }, false},
        {"stereo 24-bit WAV at 44.1 kHz",
         [](const auto& speech, const auto& dir) {
             return media::sox(speech, dir / "stereo.wav", {"-r", "44100", "-c", "2", "-b", "24"});
         },
         false},
        {"FLAC at 48 kHz",
         [](const auto& speech, const auto& dir) {
             return media::sox(speech, dir / "speech.flac", {"-r", "48000"});
         },
         false},
        {"WAV already at 16 kHz mono",
         [](const auto& speech, const auto& dir) {
             return media::sox(speech, dir / "mono16k.wav", {"-r", "16000", "-c", "1", "-b", "16"});
         },
         false},
        {"MP3 at 44.1 kHz",
         [](const auto& speech, const auto& dir) {
             media::ffmpeg({"-i", speech.string(), "-ar", "44100", "-c:a", "libmp3lame",
                            (dir / "speech.mp3").string()});
             return dir / "speech.mp3";
         },
         false},
        {"AAC in M4A at 32 kHz",
         [](const auto& speech, const auto& dir) {
             media::ffmpeg(
                 {"-i", speech.string(), "-ar", "32000", "-c:a", "aac", (dir / "speech.m4a").string()});
             return dir / "speech.m4a";
         },
         false},
        {"Ogg Vorbis at 8 kHz",
         [](const auto& speech, const auto& dir) {
             media::ffmpeg(
                 {"-i", speech.string(), "-ar", "8000", "-c:a", "libvorbis", (dir / "speech.ogg").string()});
             return dir / "speech.ogg";
         },
         false},
        {"H.264 movie with AAC sound",
         [](const auto& speech, const auto& dir) {
             const auto sound = media::sox(speech, dir / "sound.wav", {"-r", "44100", "-c", "2"});
             return media::movie(sound, dir / "movie.mp4");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const auto input = c.make(speech_, work);
        const auto before = testing_support::readFile(input);

        const auto source = AudioConversion::audioSource(input, work.path());
        if (c.isMovie) {
            EXPECT_EQ(source, work / "extracted.m4a");
            const auto extracted = platform::audio::probe(source);
            EXPECT_EQ(extracted.codec, "aac");
            EXPECT_FALSE(extracted.hasVideo);
        } else {
            EXPECT_EQ(source, input);
            EXPECT_FALSE(std::filesystem::exists(work / "extracted.m4a"));
        }

        const auto output = work / "input.wav";
        AudioConversion::toWhisperWAV(source, output);
        const auto info = platform::audio::probe(output);
        EXPECT_EQ(info.container, "wav");
        EXPECT_EQ(info.codec, "pcm_s16le");
        EXPECT_EQ(info.sampleRate, 16000);
        EXPECT_EQ(info.channels, 1);
        // Compressed formats add their coder's delay and padding, a few tens of milliseconds.
        EXPECT_NEAR(info.duration(), speechSeconds_, 0.12);
        const auto samples = platform::audio::readAll(output).samples;
        EXPECT_GT(platform::audio::test_media::rms(samples), 0.01) << "the speech survived";
        EXPECT_EQ(testing_support::readFile(input), before) << "the recording is only read";
    }
}

TEST_F(AudioConversionTest, ALosslessInputKeepsItsExactLengthAtTheNewRate) {
    // 22,050 Hz to 16,000 Hz: N frames become round(N * 16000 / 22050).
    const auto frames = platform::audio::probe(speech_).frameCount;
    AudioConversion::toWhisperWAV(speech_, dir_ / "input.wav");
    EXPECT_EQ(platform::audio::probe(dir_ / "input.wav").frameCount,
              std::llround(frames * 16000.0 / 22050.0));

    // Already in the target format: the samples come through unchanged.
    const auto mono16k = media::sox(speech_, dir_ / "mono16k.wav", {"-r", "16000", "-c", "1", "-b", "16"});
    AudioConversion::toWhisperWAV(mono16k, dir_ / "again.wav");
    EXPECT_EQ(platform::audio::readAll(dir_ / "again.wav").samples,
              platform::audio::readAll(mono16k).samples);
}

TEST_F(AudioConversionTest, FilesWithoutReadableSoundAreRefusedWithTheUsersMessage) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const TempDir&)> make;
    } cases[] = {
        {"empty file",
         [](const TempDir& dir) {
             testing_support::writeFile(dir / "empty.wav", "");
             return dir / "empty.wav";
         }},
        {"text file",
         [](const TempDir& dir) {
             testing_support::writeFile(dir / "notes.m4a", "Shopping list:\n- milk\n- bread\n");
             return dir / "notes.m4a";
         }},
        {"movie without sound",
         [](const TempDir& dir) {
             media::ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=96x64:rate=10", "-c:v", "libx264",
                            (dir / "silent.mp4").string()});
             return dir / "silent.mp4";
         }},
    };
    for (const auto& c : cases) {
        TempDir work;
        const auto input = c.make(work);
        EXPECT_EQ(providerMessage([&] { AudioConversion::audioSource(input, work.path()); }),
                  "This file contains no readable audio track.")
            << c.name;
        EXPECT_FALSE(std::filesystem::exists(work / "extracted.m4a")) << c.name;
    }
}

TEST_F(AudioConversionTest, AMissingFilePassesTheReadersErrorOn) {
    EXPECT_THROW(AudioConversion::audioSource(dir_ / "gone.wav", dir_.path()),
                 platform::audio::AudioFileError);
    EXPECT_EQ(providerMessage([&] {
                  AudioConversion::toWhisperWAV(dir_ / "gone.wav", dir_ / "input.wav");
              }).rfind("Could not open the audio file: ", 0),
              0u);
    EXPECT_EQ(providerMessage([&] {
                  AudioConversion::toWhisperWAV(speech_, dir_ / "no-folder" / "input.wav");
              }).rfind("Could not create the transcription WAV: ", 0),
              0u);
}

TEST_F(AudioConversionTest, CancellationStopsTheExportAndTheConversion) {
    const auto sound = media::sox(speech_, dir_ / "sound.wav", {"-r", "44100"});
    const auto input = media::movie(sound, dir_ / "movie.mp4");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(AudioConversion::audioSource(input, dir_.path(), stop.get_token()),
                 platform::CancellationError);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "extracted.m4a")) << "the export never began";
    EXPECT_THROW(AudioConversion::toWhisperWAV(speech_, dir_ / "input.wav", stop.get_token()),
                 platform::CancellationError);
}

} // namespace
} // namespace vellorquin
