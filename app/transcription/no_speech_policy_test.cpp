#include "app/transcription/no_speech_policy.h"
#include "platform/audio/wav_writer.h"
#include "testing/platform/audio/test_media.h"
#include "testing/temp_dir.h"

#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace vellorquin {
namespace {

using platform::audio::WavSampleFormat;
using platform::audio::WavWriter;
using platform::audio::test_media::run;
using testing_support::TempDir;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A float WAV of zeros with one sample replaced; frame -1 replaces nothing.
std::filesystem::path floatWav(const std::filesystem::path& file, int channels, std::size_t frames,
                               std::ptrdiff_t frame = -1, int channel = 0, float value = 0.0f,
                               float background = 0.0f) {
    std::vector<float> samples(frames * static_cast<std::size_t>(channels), background);
    if (frame >= 0)
        samples[static_cast<std::size_t>(frame) * channels + channel] = value;
    WavWriter writer(file, 16000, channels, WavSampleFormat::float32);
    writer.write(samples);
    writer.close();
    return file;
}

struct SilenceCase {
    std::string name;
    std::function<std::filesystem::path(const TempDir&)> make;
    bool silent;
};

TEST(NoSpeechPolicy, DigitalSilenceIsEverySampleFiniteAndAtMostTheThreshold) {
    // sox writes without dither (-D): dither would add the very noise this rule looks for.
    const std::vector<SilenceCase> cases{
        {"zeros from sox, mono 16-bit",
         [](const TempDir& dir) {
             run({"sox", "-D", "-n", "-r", "16000", "-c", "1", "-b", "16", (dir / "s.wav").string(), "trim",
                  "0", "3"});
             return dir / "s.wav";
         },
         true},
        {"zeros from sox, stereo FLAC",
         [](const TempDir& dir) {
             run({"sox", "-D", "-n", "-r", "44100", "-c", "2", (dir / "s.flac").string(), "trim", "0", "2"});
             return dir / "s.flac";
         },
         true},
        {"zeros, six float channels", [](const TempDir& dir) { return floatWav(dir / "s.wav", 6, 20000); },
         true},
        {"no frames at all", [](const TempDir& dir) { return floatWav(dir / "s.wav", 1, 0); }, true},
        {"every sample exactly the threshold",
         [](const TempDir& dir) { return floatWav(dir / "s.wav", 2, 9000, 4500, 1, -1e-5f, 1e-5f); }, true},
        {"one sample of 0.00002 in the first block",
         [](const TempDir& dir) { return floatWav(dir / "s.wav", 1, 10000, 0, 0, 2e-5f); }, false},
        {"one sample of 0.00002 in a later block, second channel",
         [](const TempDir& dir) { return floatWav(dir / "s.wav", 2, 10000, 9000, 1, -2e-5f); }, false},
        {"one sample of 0.00002 as the very last sample",
         [](const TempDir& dir) { return floatWav(dir / "s.wav", 3, 8193, 8192, 2, 2e-5f); }, false},
        {"one not-a-number sample",
         [](const TempDir& dir) { return floatWav(dir / "s.wav", 2, 10000, 7000, 1, kNaN); }, false},
        {"one infinite sample",
         [](const TempDir& dir) { return floatWav(dir / "s.wav", 1, 5000, 10, 0, kInfinity); }, false},
        {"one negative infinite sample",
         [](const TempDir& dir) { return floatWav(dir / "s.wav", 1, 5000, 4999, 0, -kInfinity); }, false},
        {"the smallest 16-bit step",
         [](const TempDir& dir) {
             std::vector<float> samples(16000, 0.0f);
             samples[12000] = 1.0f / 32768;
             WavWriter writer(dir / "s.wav", 16000, 1, WavSampleFormat::int16);
             writer.write(samples);
             return dir / "s.wav";
         },
         false},
        {"spoken words",
         [](const TempDir& dir) {
             run({"espeak-ng", "-w", (dir / "s.wav").string(), "Nothing to see here."});
             return dir / "s.wav";
         },
         false},
        {"missing file", [](const TempDir& dir) { return dir / "missing.wav"; }, false},
        {"empty file",
         [](const TempDir& dir) {
             testing_support::writeFile(dir / "s.wav", "");
             return dir / "s.wav";
         },
         false},
        {"text file named .wav",
         [](const TempDir& dir) {
             testing_support::writeFile(dir / "s.wav", "not audio at all\n");
             return dir / "s.wav";
         },
         false},
    };
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = c.make(dir);
        EXPECT_EQ(NoSpeechPolicy::isDigitalSilence(file), c.silent);
    }
}

TEST(NoSpeechPolicy, StopRequestAnswersNotSilent) {
    TempDir dir;
    const auto file = floatWav(dir / "s.wav", 1, 20000);
    std::stop_source stop;
    EXPECT_TRUE(NoSpeechPolicy::isDigitalSilence(file, stop.get_token()));
    stop.request_stop();
    EXPECT_FALSE(NoSpeechPolicy::isDigitalSilence(file, stop.get_token()));
}

TEST(NoSpeechPolicy, EmptyTranscriptHoldsOnlyMarkersAndSpace) {
    struct Case {
        std::string text;
        bool empty;
    };
    const std::vector<Case> cases{
        {"", true},
        {"  \n\t \r\n", true},
        {"[BLANK_AUDIO]", true},
        {"[no_speech]", true},
        {"[Silence]", true},
        {"[BLANK_AUDIO] \n[NO_SPEECH]\n [SILENCE] ", true},
        {"[BLANK_AUDIO][blank_audio][BLANK_AUDIO]", true},
        {"[SILENCE]\u00A0\u2003", true}, // Unicode spaces are trimmed too
        {"Hello [SILENCE]", false},
        {"[SILENCE] ok", false},
        {"[SILENCE].", false},
        {"(BLANK_AUDIO)", false},
        {"{NO_SPEECH}", false},
        {"[BLANK AUDIO]", false},
        {"[ SILENCE ]", false},
        {"[NO_SPEECH", false},
        // One marker after the other: removing a later marker can join an earlier one, which then stays.
        {"[SIL[NO_SPEECH]ENCE]", true},
        {"[BLANK_[SILENCE]AUDIO]", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NoSpeechPolicy::isEmptyTranscript(c.text), c.empty) << '"' << c.text << '"';
    }
}

} // namespace
} // namespace vellorquin
