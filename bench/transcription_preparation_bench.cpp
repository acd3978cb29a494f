// What file transcription does before any recogniser runs: converting a recording to the 16 kHz mono 16-bit
// WAV file the transcribers take (written to disk, unlike the in-memory decode of audio_decode_bench), and
// cutting that file into its overlapping 600-second chunk files. Both run on every transcription, the
// provisional previews during a recording included.
// Counters: "rtf" is processing time divided by audio time (below 1 is faster than real time),
// "x_realtime" its inverse.

#include "app/transcription/audio_chunk_plan.h"
#include "app/transcription/audio_conversion.h"
#include "bench/bench_support.h"
#include "platform/audio/audio_file_reader.h"
#include "testing/platform/audio/test_media.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <string>

namespace {

constexpr int kRecordingSeconds = 600;
// Three chunks: 0-600, 598-1198 and 1196-1200.5.
constexpr double kLongSeconds = 1200.5;

// The inputs, made once in a private temporary folder that is removed when the program ends.
class Inputs {
public:
    Inputs() {
        bench_support::makeNoiseUnderTone(m4a(), kRecordingSeconds, 48000, {"-c:a", "aac", "-b:a", "128k"});
        platform::audio::test_media::ffmpeg(
            {"-f", "lavfi", "-i", "anoisesrc=d=" + std::to_string(kLongSeconds) + ":c=pink:r=16000:a=0.1",
             "-ac", "1", "-c:a", "pcm_s16le", longWav().string()});
    }

    std::filesystem::path m4a() const { return folder_ / "meeting.m4a"; }
    std::filesystem::path longWav() const { return folder_ / "input.wav"; }
    std::filesystem::path output(const std::string& name) const { return folder_ / name; }

private:
    bench_support::BenchFolder folder_;
};

const Inputs& inputs() {
    static const Inputs made;
    return made;
}

void report(benchmark::State& state, double busy, double audioSeconds) {
    bench_support::reportRealTime(state, busy, audioSeconds);
    state.counters["audio_seconds"] = audioSeconds;
}

void BM_ConvertM4aStereo48kToWhisperWav(benchmark::State& state) {
    const auto output = inputs().output("converted.wav");
    double busy = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vellorquin::AudioConversion::toWhisperWAV(inputs().m4a(), output);
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, busy, platform::audio::probe(output).duration());
}

void BM_CutTwentyMinutesIntoChunkFiles(benchmark::State& state) {
    const auto plan = vellorquin::AudioChunkPlan::ranges(kLongSeconds, 600, 2);
    double busy = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t n = 0; n < plan.size(); ++n) {
            const auto chunk = inputs().output("chunk-" + std::to_string(n) + ".wav");
            vellorquin::AudioChunkPlan::write(inputs().longWav(), chunk, plan[n]);
            std::filesystem::remove(chunk);
        }
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, busy, kLongSeconds);
}

BENCHMARK(BM_ConvertM4aStereo48kToWhisperWav)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CutTwentyMinutesIntoChunkFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
