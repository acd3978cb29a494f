// The streaming diarizers on tone recordings, each model on one thread.
// Sortformer and Nemotron-3 run models of the real width (a 512-wide layer of random weights at 1e-4 over the
// packed rows, on top of the tiny hand-set weights); LS-EEND and the chunked diarizer run their tiny models.
// Counters: "median_ms" and "p99_ms", the latency from the append that completes a chunk to the update it
// gives; "rtf", processing time over audio time; "model_share", the part of that time spent inside
// Model::prediction. The hour-long Sortformer stream reports "rss_growth_mb", the growth of anonymous memory
// from minute 10 to the end. Stitching and speaker assignment report time per call.
#include "bench/timed_model.h"
#include "bench_support.h"
#include "engine/diarization/chunked/diarizer_manager.h"
#include "engine/diarization/chunked/speaker_manager.h"
#include "engine/diarization/end_to_end/lseend_diarizer.h"
#include "engine/diarization/end_to_end/nemotron3_diarizer.h"
#include "engine/diarization/end_to_end/sortformer_diarizer.h"
#include "engine/diarization/end_to_end/sortformer_speaker_stitcher.h"
#include "engine/foundation/app_logger.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tone_script.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>

extern "C" void openblas_set_num_threads(int threads);

namespace {

namespace neural = platform::neural;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using bench_support::TimedModel;

std::vector<testing_support::ToneTurn> conversation(double seconds, int speakers) {
    std::vector<testing_support::ToneTurn> turns;
    double at = 0.5;
    for (int i = 0; at < seconds - 1; ++i) {
        const double end = std::min(at + 3.0 + (i * 7 % 4), seconds - 0.5);
        turns.push_back({i % speakers, at, end});
        at = end + 0.4;
    }
    return turns;
}

void reportLatencies(benchmark::State& state, std::vector<double> latencies, double busy, double audio,
                     double modelSeconds) {
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = 1000 * latencies[latencies.size() / 2];
    state.counters["p99_ms"] = 1000 * latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["rtf"] = busy / audio;
    state.counters["model_share"] = modelSeconds / busy;
}

void quiet() {
    openblas_set_num_threads(1);
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
}

// Streams audio in 10-ms pieces; the latency of a piece that completes a chunk is its append plus process().
template <class Append, class Process>
void stream(benchmark::State& state, const std::vector<float>& audio, Append append, Process process,
            std::vector<double>& latencies, double& busy) {
    for (std::size_t at = 0; at < audio.size(); at += 160) {
        const auto start = Clock::now();
        append(std::span(audio).subspan(at, std::min<std::size_t>(160, audio.size() - at)));
        const bool produced = process();
        const double took = since(start);
        busy += took;
        if (produced)
            latencies.push_back(took);
    }
    benchmark::DoNotOptimize(state.iterations());
}

void BM_SortformerStreaming(benchmark::State& state) {
    quiet();
    TimedModel timed(testing_support::onnxTestModel("sortformer_bench") / "Sortformer.mlmodelc",
                     "bench-sortformer");
    const double seconds = 120;
    const auto audio = testing_support::toneScript(conversation(seconds, 3), seconds);
    std::vector<double> latencies;
    double busy = 0;
    for (auto _ : state) {
        corvenna::SortformerDiarizer diarizer(corvenna::SortformerConfig::defaults(),
                                              corvenna::DiarizerTimelineConfig::sortformerDefault());
        diarizer.initialize(
            corvenna::SortformerModels(corvenna::SortformerConfig::defaults(), timed.model(), 0));
        timed.clear();
        latencies.clear();
        busy = 0;
        stream(
            state, audio, [&](std::span<const float> piece) { diarizer.addAudio(piece); },
            [&] { return diarizer.process().has_value(); }, latencies, busy);
    }
    reportLatencies(state, latencies, busy, seconds, timed.seconds());
}

void BM_SortformerHourOfStreaming(benchmark::State& state) {
    quiet();
    const auto model =
        testing_support::loadTinyModel(testing_support::onnxTestModel("sortformer") / "Sortformer.mlmodelc");
    const auto minute = testing_support::toneScript(conversation(60, 3), 60);
    for (auto _ : state) {
        corvenna::SortformerDiarizer diarizer(corvenna::SortformerConfig::defaults(),
                                              corvenna::DiarizerTimelineConfig::sortformerDefault());
        diarizer.initialize(corvenna::SortformerModels(corvenna::SortformerConfig::defaults(), model, 0));
        std::int64_t atTen = 0;
        for (int m = 0; m < 60; ++m) {
            for (std::size_t at = 0; at < minute.size(); at += 1600) {
                diarizer.addAudio(std::span(minute).subspan(at, 1600));
                diarizer.process();
            }
            if (m == 9)
                atTen = bench_support::rssAnonKilobytes();
        }
        diarizer.finalizeSession();
        state.counters["rss_growth_mb"] =
            static_cast<double>(bench_support::rssAnonKilobytes() - atTen) / 1024.0;
        state.counters["frames"] = static_cast<double>(diarizer.numFramesProcessed());
    }
}

void BM_NemotronStreaming(benchmark::State& state) {
    quiet();
    const auto folder = testing_support::onnxTestModel("nemotron3_bench");
    TimedModel timed(folder / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc", "bench-nemotron3");
    const double seconds = 120;
    const auto audio = testing_support::toneScript(conversation(seconds, 8), seconds);
    const auto config = corvenna::Nemotron3Config::fast();
    std::vector<double> latencies;
    double busy = 0;
    for (auto _ : state) {
        corvenna::Nemotron3Diarizer diarizer(config, corvenna::Nemotron3Models(config, timed.model(),
                                                                               std::vector<float>(512, -1.0f),
                                                                               std::nullopt, 0));
        timed.clear();
        latencies.clear();
        busy = 0;
        stream(
            state, audio, [&](std::span<const float> piece) { diarizer.appendAudio(piece); },
            [&] { return !diarizer.processBufferedAudio().empty(); }, latencies, busy);
    }
    reportLatencies(state, latencies, busy, seconds, timed.seconds());
}

void BM_LSEENDStreaming(benchmark::State& state) {
    quiet();
    TimedModel timed(testing_support::onnxTestModel("lseend") /
                         (state.range(0) == 1 ? "Step1.mlmodelc" : "Step5.mlmodelc"),
                     "bench-lseend");
    const auto model = std::make_shared<corvenna::LSEENDModel>(timed.path(), neural::ComputeUnits::cpuOnly);
    const double seconds = 120;
    const auto audio = testing_support::toneScript(conversation(seconds, 3), seconds);
    std::vector<double> latencies;
    double busy = 0;
    for (auto _ : state) {
        corvenna::LSEENDDiarizer diarizer(model);
        timed.clear();
        latencies.clear();
        busy = 0;
        stream(
            state, audio, [&](std::span<const float> piece) { diarizer.addAudio(piece, 16000.0); },
            [&] { return diarizer.process().has_value(); }, latencies, busy);
    }
    reportLatencies(state, latencies, busy, seconds, timed.seconds());
}

void BM_ChunkedDiarizer(benchmark::State& state) {
    quiet();
    const auto folder = testing_support::onnxTestModel("chunked_diarizer");
    TimedModel segmentation(folder / "pyannote_segmentation.mlmodelc", "bench-segmentation");
    TimedModel embedding(folder / "wespeaker_v2.mlmodelc", "bench-wespeaker");
    const double seconds = 120;
    const auto audio = testing_support::toneScript(conversation(seconds, 4), seconds);
    double busy = 0;
    for (auto _ : state) {
        corvenna::DiarizerManager manager;
        manager.initialize({segmentation.model(), embedding.model(), 0});
        segmentation.clear();
        embedding.clear();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(manager.performCompleteDiarization(audio).segments.size());
        busy = since(start);
    }
    state.counters["rtf"] = busy / seconds;
    state.counters["model_share"] = (segmentation.seconds() + embedding.seconds()) / busy;
}

void BM_StitcherAlignment(benchmark::State& state) {
    const auto speakers = state.range(0);
    const std::int64_t frames = 100;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(0, 1);
    std::vector<float> global(static_cast<std::size_t>(frames * speakers)), window(global.size());
    for (auto& v : global)
        v = value(random);
    for (auto& v : window)
        v = value(random);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            corvenna::SortformerSpeakerStitcher::alignment(global, window, frames, speakers));
}

void BM_AssignSpeaker(benchmark::State& state) {
    quiet();
    corvenna::SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
    std::mt19937 random(5);
    std::normal_distribution<float> value(0, 1);
    const auto randomVoice = [&] {
        std::vector<float> v(256);
        for (auto& x : v)
            x = value(random);
        return v;
    };
    for (std::int64_t i = 0; i < state.range(0); ++i)
        manager.upsertSpeaker(std::to_string(i + 1), std::nullopt, randomVoice(), 5, {}, 1, std::nullopt,
                              std::nullopt, false);
    const auto query = manager.getSpeaker("1")->currentEmbedding;
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.assignSpeaker(query, 0.5f));
}

} // namespace

BENCHMARK(BM_SortformerStreaming)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SortformerHourOfStreaming)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_NemotronStreaming)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LSEENDStreaming)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChunkedDiarizer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StitcherAlignment)->DenseRange(2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssignSpeaker)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
