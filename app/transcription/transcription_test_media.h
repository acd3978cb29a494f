#pragma once

// Test support: real recordings for the transcription tests, spoken by espeak-ng and turned into other
// formats, rates and containers by sox and ffmpeg.

#include "testing/platform/audio/test_media.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vellorquin::test_media {

using platform::audio::test_media::ffmpeg;
using platform::audio::test_media::run;

// espeak-ng's own output: 22,050 Hz mono 16-bit WAV.
inline std::filesystem::path speak(const std::filesystem::path& file, const std::string& text) {
    run({"espeak-ng", "-w", file.string(), text});
    return file;
}

// The input converted by sox with these output options (rate, channels, bits) to the file's format.
inline std::filesystem::path sox(const std::filesystem::path& input, const std::filesystem::path& file,
                                 const std::vector<std::string>& options) {
    std::vector<std::string> command = {"sox", input.string()};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(file.string());
    run(command);
    return file;
}

// A movie: a small test picture for as long as the sound, with the sound encoded as AAC.
inline std::filesystem::path movie(const std::filesystem::path& sound, const std::filesystem::path& file) {
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10", "-i", sound.string(), "-shortest", "-c:v",
            "libx264", "-c:a", "aac", file.string()});
    return file;
}

// Silence of a given length, 16 kHz mono 16-bit, with the speech laid over it from `at` seconds on.
inline std::filesystem::path speechAt(const std::filesystem::path& speech, double at, double seconds,
                                      const std::filesystem::path& file) {
    const std::filesystem::path speech16k = file.parent_path() / (file.stem().string() + "-speech16k.wav");
    sox(speech, speech16k, {"-r", "16000", "-c", "1", "-b", "16"});
    run({"sox", speech16k.string(), "-b", "16", file.string(), "pad", std::to_string(at),
         std::to_string(seconds), "trim", "0", std::to_string(seconds)});
    return file;
}

} // namespace vellorquin::test_media
