// A 10-minute recording to the engines' 16 kHz mono floats: whole into memory with AudioConverter, and
// streamed into a memory-mapped temporary sample file with AudioSourceFactory.
// Counters: "rtf" is processing time divided by audio time (below 1 is faster than real time), "x_realtime"
// its inverse.

#include "bench/bench_support.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/audio_sample_source.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int kSeconds = 600;

// The input, made once in a private temporary folder that is removed when the program ends; the factory's
// temporary files go to a cache folder inside it.
class Inputs {
public:
    Inputs() {
        ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
        bench_support::makeNoiseUnderTone(recording(), kSeconds, 44100, {"-c:a", "pcm_s16le"});
    }

    std::filesystem::path recording() const { return folder_ / "recording.wav"; }

private:
    bench_support::BenchFolder folder_;
};

const Inputs& inputs() {
    static const Inputs made;
    return made;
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
    bench_support::reportRealTime(state, busy, kSeconds);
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
    bench_support::reportRealTime(state, busy, kSeconds);
}

BENCHMARK(BM_ConvertWav44kStereo10MinTo16kMono)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StreamWav44kStereo10MinToMappedFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
