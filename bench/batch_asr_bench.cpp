// The batch recogniser on ten minutes of audio, with the tiny script models
// (testing/onnx_models/parakeet_tdt.py, whose audio carries the tokens they decode) and with random weights
// of the real widths (the on-request set "parakeet_tdt_real_width", about 25 MB), on one and on four workers,
// each model on one thread:
//   rtf              wall time per audio time (below 1 is faster than real time)
//   windowsPerSecond model windows (chunks, and any repair or recovery windows) decoded per wall second
//   predictionShare  the share of the workers' wall time spent inside the models' predictions, as the runtime
//                    back end runs them (the layer's own checks around a prediction count as outside, so this
//                    is a lower bound); the goal on one worker is at least 0.95 with the real widths and 0.80
//                    with the script models
// and the anonymous resident memory of the long-file path (a float WAV streamed through a memory-mapped
// sample file) on 10 and 60 minutes: "growthMB" should stay below 16.
#include "bench_support.h"
#include "engine/asr/batch/asr_manager.h"
#include "engine/foundation/app_logger.h"
#include "platform/audio/wav_writer.h"
#include "platform/neural/onnx/onnx_backend.h"
#include "testing/build_paths.h"
#include "testing/tdt_script.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace platform::neural;

corvenna::AsrModels load(const std::filesystem::path& folder) {
    ModelConfiguration configuration;
    configuration.computeUnits = ComputeUnits::cpuOnly;
    configuration.threadCount = 1;
    return corvenna::AsrModels::loadLocal(folder, corvenna::AsrModelVersion::v3, configuration);
}

// Sentences of word pieces with pauses, as the script models decode them.
testing_support::TdtScript script(std::int64_t seconds, unsigned seed = 11) {
    std::mt19937 random(seed);
    testing_support::TdtScript audio(seconds * 16000);
    std::int64_t frame = 5;
    while (frame + 40 < audio.frames()) {
        std::vector<std::int64_t> ids;
        for (int w = 3 + static_cast<int>(random() % 6); w > 0; --w)
            ids.push_back(100 + static_cast<std::int64_t>(random() % 4000) * 2);
        ids.push_back(7883);
        frame = audio.sentence(frame, ids) + 5 + static_cast<std::int64_t>(random() % 16);
    }
    return audio;
}

std::filesystem::path setFolder(const std::string& which) {
    if (which == "script")
        return testing_support::onnxTestModel("parakeet_tdt") / "v3";
    return std::filesystem::path(testing_support::build_paths::kBenchOnnxModels) / "parakeet_tdt_real_width";
}

void TenMinutes(benchmark::State& state, std::string which) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::info);
    const bench_support::BenchFolder folder;
    const auto models = load(bench_support::timedSet(setFolder(which), folder / "set"));
    const int workers = static_cast<int>(state.range(0));
    corvenna::AsrManager manager(corvenna::ASRConfig({.parallelChunkConcurrency = workers}), models);
    const auto audio = script(600);
    double wall = 0;
    double inside = 0;
    std::int64_t windows = 0;
    for (auto _ : state) {
        bench_support::predictionNanoseconds = 0;
        bench_support::preprocessorRuns = 0;
        auto decoderState = corvenna::TdtDecoderState::make(2);
        const auto start = Clock::now();
        const auto result = manager.transcribe(std::span<const float>(audio.samples()), decoderState);
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        inside += static_cast<double>(bench_support::predictionNanoseconds) * 1e-9;
        windows += bench_support::preprocessorRuns;
        benchmark::DoNotOptimize(result.text.data());
    }
    bench_support::reportRealTime(state, wall, 600.0);
    state.counters["windowsPerSecond"] = static_cast<double>(windows) / wall;
    state.counters["predictionShare"] = inside / (wall * workers);
}
BENCHMARK_CAPTURE(TenMinutes, script, std::string("script"))
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(TenMinutes, realWidth, std::string("realWidth"))
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Writes the script minute by minute, so the benchmark itself never holds the whole recording.
void writeRecording(const std::filesystem::path& file, int minutes) {
    platform::audio::WavWriter writer(file, 16000, 1, platform::audio::WavSampleFormat::float32);
    for (int m = 0; m < minutes; ++m)
        writer.write(script(60, static_cast<unsigned>(m + 1)).samples());
    writer.close();
}

// The peak anonymous memory (sampled every 5 ms) while the long-file path transcribes the recording.
double peakDuring(corvenna::AsrManager& manager, const std::filesystem::path& file) {
    const auto highest = bench_support::peakRssAnonDuring([&] {
        auto decoderState = corvenna::TdtDecoderState::make(2);
        const auto result = manager.transcribe(file, decoderState);
        benchmark::DoNotOptimize(result.text.data());
    });
    return static_cast<double>(highest) / 1024.0;
}

void LongFileMemoryGrowth(benchmark::State& state) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::info);
    const bench_support::BenchFolder folder;
    const testing_support::ScopedEnv cache("XDG_CACHE_HOME", (folder / "cache").c_str());
    writeRecording(folder / "10.wav", 10);
    writeRecording(folder / "60.wav", 60);
    corvenna::AsrManager manager(corvenna::ASRConfig::defaults(), load(setFolder("script")));
    double ten = 0;
    double sixty = 0;
    for (auto _ : state) {
        ten = peakDuring(manager, folder / "10.wav");
        sixty = peakDuring(manager, folder / "60.wav");
    }
    state.counters["peak10MB"] = ten;
    state.counters["peak60MB"] = sixty;
    state.counters["growthMB"] = sixty - ten;
}
BENCHMARK(LongFileMemoryGrowth)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
