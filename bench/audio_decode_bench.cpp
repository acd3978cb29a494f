// Decoding and resampling a 10-minute recording to the recognisers' 16 kHz mono.
// Counters: "rtf" is processing time divided by audio time (below 1 is faster than real time),
// "x_realtime" its inverse.

#include "bench/bench_support.h"
#include "platform/audio/audio_file_reader.h"
#include "testing/platform/audio/test_media.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <vector>

namespace {

constexpr int kSeconds = 600;

// The inputs, made once in a private temporary folder that is removed when the program ends.
class Inputs {
public:
    Inputs() {
        bench_support::makeNoiseUnderTone(m4a(), kSeconds, 48000, {"-c:a", "aac", "-b:a", "128k"});
        platform::audio::test_media::ffmpeg(
            {"-i", m4a().string(), "-ar", "44100", "-c:a", "pcm_s16le", wav().string()});
    }

    std::filesystem::path m4a() const { return folder_ / "meeting.m4a"; }
    std::filesystem::path wav() const { return folder_ / "recording.wav"; }

private:
    bench_support::BenchFolder folder_;
};

const Inputs& inputs() {
    static const Inputs made;
    return made;
}

void decodeToSpeechFormat(benchmark::State& state, const std::filesystem::path& file) {
    std::vector<float> block(16384);
    double busy = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        platform::audio::AudioFileReader reader(file, 16000, 1);
        frames = 0;
        while (const std::size_t n = reader.read(block))
            frames += static_cast<std::int64_t>(n);
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(frames);
    }
    bench_support::reportRealTime(state, busy, static_cast<double>(frames) / 16000);
    state.counters["audio_seconds"] = static_cast<double>(frames) / 16000;
}

void BM_DecodeM4aStereo48kTo16kMono(benchmark::State& state) {
    decodeToSpeechFormat(state, inputs().m4a());
}
void BM_DecodeWavStereo44kTo16kMono(benchmark::State& state) {
    decodeToSpeechFormat(state, inputs().wav());
}

BENCHMARK(BM_DecodeM4aStereo48kTo16kMono)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeWavStereo44kTo16kMono)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
