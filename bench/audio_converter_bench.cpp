// A 10-minute recording to the engines' 16 kHz mono floats: whole into memory with AudioConverter, and
// streamed into a memory-mapped temporary sample file with AudioSourceFactory.
// Counters: "rtf" is processing time divided by audio time (below 1 is faster than real time), "x_realtime"
// its inverse.

#include "engine/foundation/audio_converter.h"
#include "engine/foundation/audio_sample_source.h"
#include "platform/audio/test_media.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

constexpr int kSeconds = 600;

// The input, made once in a private temporary folder that is removed when the program ends; the factory's
// temporary files go to a cache folder inside it.
class Inputs {
public:
    Inputs() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumaret-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
        const std::string length = std::to_string(kSeconds);
        platform::audio::test_media::ffmpeg(
            {"-f", "lavfi", "-i", "anoisesrc=d=" + length + ":c=pink:r=44100:a=0.1", "-f", "lavfi", "-i",
             "sine=frequency=220:sample_rate=44100:duration=" + length, "-filter_complex",
             "amix=inputs=2,aformat=channel_layouts=stereo", "-c:a", "pcm_s16le", recording().string()});
    }
    ~Inputs() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path recording() const { return folder_ / "recording.wav"; }

private:
    std::filesystem::path folder_;
};

const Inputs& inputs() {
    static const Inputs made;
    return made;
}

void report(benchmark::State& state, double busy) {
    const double audio = static_cast<double>(kSeconds) * static_cast<double>(state.iterations());
    state.counters["rtf"] = busy / audio;
    state.counters["x_realtime"] = audio / busy;
}

void BM_ConvertWav44kStereo10MinTo16kMono(benchmark::State& state) {
    const corvenna::AudioConverter converter;
    const auto& file = inputs().recording();
    double busy = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<float> samples = converter.resampleAudioFile(file);
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(samples.data());
    }
    report(state, busy);
}

void BM_StreamWav44kStereo10MinToMappedFile(benchmark::State& state) {
    const corvenna::AudioSourceFactory factory;
    const auto& file = inputs().recording();
    double busy = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = factory.makeDiskBackedSource(file, 16000);
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(result.source.sampleCount());
        result.source.cleanup();
    }
    report(state, busy);
}

BENCHMARK(BM_ConvertWav44kStereo10MinTo16kMono)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StreamWav44kStereo10MinToMappedFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
