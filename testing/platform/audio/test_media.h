#pragma once

// Test support: makes real media files with the command-line tools (sox, ffmpeg, espeak-ng) and measures
// decoded samples.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform::audio::test_media {

// Runs a program found on PATH with these arguments, its standard input empty and its output captured
// (standard error is discarded). Throws when it cannot start or exits with a status other than 0.
inline std::string run(const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    if (rc == 0) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
            if (n > 0)
                output.append(buffer, static_cast<std::size_t>(n));
            else if (errno != EINTR)
                break;
        }
    }
    ::close(pipeFds[0]);
    std::string commandLine;
    for (const auto& argument : arguments)
        commandLine += (commandLine.empty() ? "" : " ") + argument;
    if (rc != 0)
        throw std::runtime_error("could not start: " + commandLine);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed: " + commandLine);
    return output;
}

// ffmpeg without its banner and progress, overwriting its output.
inline void ffmpeg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    run(arguments);
}

// Interleaved samples of one channel.
inline std::vector<float> channel(const std::vector<float>& interleaved, int channels, int index) {
    std::vector<float> out;
    out.reserve(interleaved.size() / static_cast<std::size_t>(channels));
    for (std::size_t i = static_cast<std::size_t>(index); i < interleaved.size();
         i += static_cast<std::size_t>(channels)) {
        out.push_back(interleaved[i]);
    }
    return out;
}

inline double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (const float s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

inline double peak(const std::vector<float>& samples) {
    double best = 0;
    for (const float s : samples)
        best = std::max(best, std::fabs(static_cast<double>(s)));
    return best;
}

// Interleaved frames of a sine per channel: channel c has amplitude amplitudes[c].
inline std::vector<float> sine(int sampleRate, std::size_t frames, double frequency,
                               const std::vector<double>& amplitudes) {
    const std::size_t channels = amplitudes.size();
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double value = std::sin(2 * M_PI * frequency * static_cast<double>(i) / sampleRate);
        for (std::size_t c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<float>(amplitudes[c] * value);
    }
    return out;
}

// Little-endian fields of a file's header (RIFF's), as bytes and read back from them.
inline std::string le16(std::uint32_t value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}
inline std::string le32(std::uint32_t value) {
    return le16(value & 0xFFFF) + le16(value >> 16);
}
inline std::uint32_t le32At(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

} // namespace platform::audio::test_media
