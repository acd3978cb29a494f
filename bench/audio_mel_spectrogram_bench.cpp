// The log-mel front end over 60 s of 16 kHz audio with the recognisers' framing (512-point transform,
// 160-sample hop, 400-sample window, 128 bands), whole and in streaming chunks. Counters: "frames_per_second"
// is mel frames computed per second of processing; "rtf" is processing time divided by audio time (below 1 is
// faster than real time), "x_realtime" its inverse.

#include "bench/bench_support.h"
#include "engine/foundation/audio_mel_spectrogram.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr int kSeconds = 60;

std::vector<float> speechLikeAudio() {
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0, 0.05f);
    std::vector<float> audio(static_cast<std::size_t>(kRate) * kSeconds);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) *
                                      (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t))) +
                   noise(random);
    }
    return audio;
}

corvenna::AudioMelSpectrogram recognizerFrontEnd() {
    return {kRate, 128,           512,
            160,   400,           corvenna::AudioMelSpectrogram::defaultPreemph,
            1,     5.9604645e-8f, corvenna::AudioMelSpectrogram::LogFloorMode::additive,
            false};
}

void report(benchmark::State& state, double busy, std::int64_t frames) {
    state.counters["frames_per_second"] = static_cast<double>(frames) / busy;
    bench_support::reportRealTime(state, busy, kSeconds);
}

void BM_LogMel60sWhole(benchmark::State& state) {
    const std::vector<float> audio = speechLikeAudio();
    corvenna::AudioMelSpectrogram mel = recognizerFrontEnd();
    double busy = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = mel.computeFlatTransposed(audio, 0);
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        frames += result.melLength;
        benchmark::DoNotOptimize(result.mel.data());
    }
    report(state, busy, frames);
}

// Streaming callers hand over 160 ms at a time and carry the last sample into the next chunk.
void BM_LogMel60sInStreamingChunks(benchmark::State& state) {
    const std::vector<float> audio = speechLikeAudio();
    corvenna::AudioMelSpectrogram mel = recognizerFrontEnd();
    constexpr std::size_t kChunk = 2560;
    double busy = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        float last = 0;
        for (std::size_t at = 0; at < audio.size(); at += kChunk) {
            const std::span<const float> chunk(audio.data() + at, kChunk);
            const auto result = mel.computeFlat(chunk, last);
            last = chunk.back();
            frames += result.melLength;
            benchmark::DoNotOptimize(result.mel.data());
        }
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, busy, frames);
}

BENCHMARK(BM_LogMel60sWhole)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LogMel60sInStreamingChunks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
