#pragma once

// Helpers for the tests that run the real programs: the worker, whisper-cli and the generator of a tiny
// whisper model, all built with the tests (their paths come from the build).

#include "platform/subprocess.h"
#include "testing/build_paths.h"
#include "testing/temp_dir.h"

#include <bit>
#include <cstdint>
#include <filesystem>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vellorquin::live::test_programs {

inline const char* const& kWorkerProgram = testing_support::build_paths::kVellorquinLive;
inline const char* const& kWhisperCliProgram = testing_support::build_paths::kWhisperCli;
inline const char* const& kModelGenerator = testing_support::build_paths::kMakeTinyWhisperModel;

// What a child gets: a bare PATH and nothing else, so no library path can help the programs start.
inline platform::Environment sanitizedEnvironment() {
    return {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}};
}

struct RunResult {
    platform::ExitStatus status;
    std::string output;
    std::string errors;
};

// Runs a program with its standard input read from a file holding `input`, its output and errors kept.
inline RunResult runProgram(const std::filesystem::path& folder, const std::string& program,
                            std::vector<std::string> arguments, std::string_view input = {}) {
    const std::filesystem::path in = folder / "stdin";
    const std::filesystem::path out = folder / "stdout";
    const std::filesystem::path err = folder / "stderr";
    testing_support::writeFile(in, input);
    platform::Subprocess child({.executable = program,
                                .arguments = std::move(arguments),
                                .environment = sanitizedEnvironment(),
                                .workingDirectory = folder,
                                .standardInput = platform::Redirect::file(in),
                                .standardOutput = platform::Redirect::file(out),
                                .standardError = platform::Redirect::file(err)});
    const platform::ExitStatus status = child.wait();
    return {status, testing_support::readFile(out), testing_support::readFile(err)};
}

inline void runOrThrow(const std::filesystem::path& folder, const std::string& program,
                       std::vector<std::string> arguments) {
    const RunResult result = runProgram(folder, program, std::move(arguments));
    if (!result.status.succeeded()) {
        throw std::runtime_error(program + " failed with status " + std::to_string(result.status.status) +
                                 ": " + result.errors);
    }
}

// The tiny test models are computed fastest by one thread, and ggml's threads wait for each other by
// spinning: several of them on a machine loaded by the tests running beside them make a run take minutes.
// The real programs therefore run on one compute thread in these tests.

// whisper-cli as the application runs it, with "-t 1" added (on its own the tool takes up to four threads).
// The script is written into `folder`.
inline std::filesystem::path whisperCliOnOneThread(const std::filesystem::path& folder) {
    const std::filesystem::path script = folder / "whisper-cli";
    testing_support::writeFile(script,
                               "#!/bin/sh\nexec '" + std::string(kWhisperCliProgram) + "' \"$@\" -t 1\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// The resident worker kept to one of the processors this process may use, so that it computes on one thread
// (it takes as many as it has processors, up to four). Which one follows the process id, so that tests
// running side by side spread over the processors. The script is written into `folder`.
inline std::filesystem::path workerOnOneProcessor(const std::filesystem::path& folder) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> processors;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed))
                processors.push_back(cpu);
        }
    }
    const int chosen =
        processors.empty() ? 0 : processors[static_cast<std::size_t>(getpid()) % processors.size()];
    const std::filesystem::path script = folder / "vellorquin-live";
    testing_support::writeFile(script, "#!/bin/sh\nexec /usr/bin/taskset -c " + std::to_string(chosen) +
                                           " '" + std::string(kWorkerProgram) + "' \"$@\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// A tiny model with seeded random weights: it loads and decodes like a real one but knows no speech.
inline std::filesystem::path makeTinyModel(const std::filesystem::path& folder) {
    const std::filesystem::path model = folder / "ggml-tiny-test.bin";
    runOrThrow(folder, kModelGenerator, {model.string()});
    return model;
}

// A tiny model that answers `word` (distinct printable ASCII characters) to any audio within a few decoding
// steps, so that a test knows what a real run returns.
inline std::filesystem::path makeSayingModel(const std::filesystem::path& folder, const std::string& word) {
    const std::filesystem::path model = folder / "ggml-saying-test.bin";
    runOrThrow(folder, kModelGenerator, {model.string(), "--says", word});
    return model;
}

// Real speech: espeak-ng speaks the text to a WAV file at its own rate, sox resamples it to 16 kHz mono.
inline std::filesystem::path makeSpeechWav(const std::filesystem::path& folder, const std::string& text) {
    const std::filesystem::path spoken = folder / "spoken.wav";
    const std::filesystem::path wav = folder / "speech-16k.wav";
    runOrThrow(folder, "/usr/bin/espeak-ng", {"-w", spoken.string(), text});
    runOrThrow(folder, "/usr/bin/sox", {spoken.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string()});
    return wav;
}

// The same speech as 32-bit float samples, as the worker takes them.
inline std::vector<float> speechSamples(const std::filesystem::path& folder, const std::string& text) {
    const std::filesystem::path wav = makeSpeechWav(folder, text);
    const std::filesystem::path raw = folder / "speech.f32";
    runOrThrow(folder, "/usr/bin/sox",
               {wav.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L", raw.string()});
    const std::string bytes = testing_support::readFile(raw);
    std::vector<float> samples(bytes.size() / 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto b = [&](std::size_t k) {
            return static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 * i + k]));
        };
        samples[i] = std::bit_cast<float>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
    }
    return samples;
}

// Frame bytes: the count as unsigned 32-bit little-endian, then the samples as little-endian floats.
inline void appendCount(std::string& bytes, uint32_t count) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((count >> shift) & 0xff);
}

inline std::string frame(const std::vector<float>& samples) {
    std::string bytes;
    appendCount(bytes, static_cast<uint32_t>(samples.size()));
    for (float sample : samples)
        appendCount(bytes, std::bit_cast<uint32_t>(sample));
    return bytes;
}

} // namespace vellorquin::live::test_programs
