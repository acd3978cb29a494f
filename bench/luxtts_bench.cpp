// The LuxTTS engine on random weights at the real chain's shapes (a text encoder of width 512, a six-layer
// flow-matching decoder of width 512 over the 1,024 frames, vocoders of 256 channels for both buckets;
// written into the build tree on the first run): the real-time factor of a short text (one pass, the small
// vocoder), a bucketed text (one pass, the large vocoder) and a long text (continuation spans), beside one
// decoder prediction (four per pass: the share of a pass spent in the models); the solver's own work at
// 1,024 frames (the seeded noise and four step updates); and the anonymous memory above the output that a
// long text of 5 or 40 spans needs at its peak. The synthesis runs report "model_share", the part of their
// wall time spent inside Model::prediction (each model on one thread; target at least 0.95).

#include "bench/bench_support.h"
#include "bench/timed_model.h"
#include "engine/foundation/gaussian_noise.h"
#include "engine/synthesis/luxtts/luxtts_manager.h"
#include "engine/synthesis/luxtts/luxtts_solver.h"
#include "platform/audio/wav_writer.h"
#include "platform/neural/feature_provider.h"
#include "platform/neural/model.h"
#include "testing/build_paths.h"
#include "testing/temp_dir.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path modelsRoot() {
    const fs::path out = testing_support::build_paths::kLuxTtsBenchModels;
    bench_support::writeGeneratedModelsOnce(out, testing_support::build_paths::kOnnxModelGenerator,
                                            "luxtts_real_width", "real-width LuxTTS models");
    return out / "luxtts_real_width";
}

// A 24 kHz prompt of `frames` mel frames: a tone with a slow envelope.
fs::path promptFile(const testing_support::TempDir& temp, std::int64_t frames) {
    const auto file = temp / ("prompt-" + std::to_string(frames) + ".wav");
    if (!fs::exists(file)) {
        std::vector<float> samples(static_cast<std::size_t>(frames * 256));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(0.3 * std::sin(0.05 * i) * (0.6 + 0.4 * std::sin(0.0007 * i)));
        platform::audio::WavWriter writer(file, 24000, 1, platform::audio::WavSampleFormat::float32);
        writer.write(samples);
        writer.close();
    }
    return file;
}

std::vector<std::int64_t> letters(std::size_t count) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < count; ++i)
        ids.push_back(9 + static_cast<std::int64_t>(i % 26));
    return ids;
}

corvenna::LuxTtsManager& manager() {
    static const auto made = corvenna::LuxTtsManager::downloadAndCreate(
        modelsRoot(), "gpu", platform::neural::ComputeUnits::cpuOnly);
    return *made;
}

// The manager on the same models, each running on one thread and timing its predictions.
struct TimedManager {
    bench_support::TimedModelTree models{modelsRoot()};
    std::unique_ptr<corvenna::LuxTtsManager> manager = corvenna::LuxTtsManager::downloadAndCreate(
        models.root(), "gpu", platform::neural::ComputeUnits::cpuOnly);
};

TimedManager& timed() {
    static TimedManager made;
    return made;
}

// Text tokens and prompt frames of one prompt token: short (50 tokens, 5 frames each: 250 frames, the small
// vocoder), bucketed (100 tokens: 500 frames, the large one), long (400 tokens: five continuation spans).
void Synthesis(benchmark::State& state) {
    testing_support::TempDir temp;
    const auto tokens = static_cast<std::size_t>(state.range(0));
    const auto prompt = promptFile(temp, 5);
    auto& lux = timed();
    lux.manager->synthesizeTokenIds(letters(10), prompt, letters(1), 1.0f, 1, 0); // loads outside the timing
    lux.models.clear();
    double busy = 0, audio = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        const auto result = lux.manager->synthesizeTokenIds(letters(tokens), prompt, letters(1), 1.0f, 42, 0);
        busy += std::chrono::duration<double>(Clock::now() - started).count();
        audio = static_cast<double>(result.samples.size()) / result.sampleRate;
        benchmark::DoNotOptimize(result.samples.data());
    }
    bench_support::reportRealTime(state, busy, audio);
    state.counters["model_share"] = lux.models.seconds() / busy;
}
BENCHMARK(Synthesis)
    ->Arg(50)
    ->Arg(100)
    ->Arg(400)
    ->ArgName("tokens")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The decoder's prediction alone, to set the manager's wall time against (four per pass).
void DecoderPrediction(benchmark::State& state) {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    const auto model =
        platform::neural::Model::load(modelsRoot() / "luxtts" / "gpu" / "FmDecoder.mlmodelc", configuration);
    namespace neural = platform::neural;
    const neural::Shape frames{1, 1024, 100};
    neural::FeatureMap inputs{
        {"t", neural::MultiArray::make({1}, neural::ElementType::Float32)},
        {"x", neural::MultiArray::make(frames, neural::ElementType::Float32)},
        {"text_condition", neural::MultiArray::make(frames, neural::ElementType::Float32)},
        {"speech_condition", neural::MultiArray::make(frames, neural::ElementType::Float32)},
        {"guidance_scale", neural::MultiArray::make({1}, neural::ElementType::Float32)},
        {"padding_mask", neural::MultiArray::make({1, 1024}, neural::ElementType::Float32)}};
    const neural::DictionaryFeatureProvider provider(inputs);
    for (auto _ : state)
        benchmark::DoNotOptimize(model->prediction(provider));
}
BENCHMARK(DecoderPrediction)->Unit(benchmark::kMillisecond)->UseRealTime();

// The solver's work outside the models at the largest feature length: the seeded noise of 1,024 frames and
// the four anchored Euler updates.
void SolverNoise(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(corvenna::GaussianNoise(42).take(1024 * 100));
}
BENCHMARK(SolverNoise)->Unit(benchmark::kMillisecond);

void SolverUpdates(benchmark::State& state) {
    std::vector<float> x(1024 * 100, 0.5f);
    const std::vector<float> v(1024 * 100, 0.25f);
    const auto times = corvenna::LuxTtsSolver::timeSteps(4, 0.5);
    for (auto _ : state) {
        for (int c = 1; c <= 4; ++c)
            corvenna::LuxTtsSolver::anchorEulerUpdateInPlace(x, v, static_cast<float>(times[c - 1]),
                                                             static_cast<float>(times[c]), c == 4);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(SolverUpdates)->Unit(benchmark::kMicrosecond);

// Anonymous memory a long text keeps above the output itself: 5 to 40 continuation spans.
void LongTextMemory(benchmark::State& state) {
    testing_support::TempDir temp;
    const auto prompt = promptFile(temp, 5);
    const auto tokens = static_cast<std::size_t>(state.range(0)) * 93;
    manager().synthesizeTokenIds(letters(50), prompt, letters(1), 1.0f, 1, 0); // warm
    for (auto _ : state) {
        bench_support::PeakMemory memory;
        const auto result = manager().synthesizeTokenIds(letters(tokens), prompt, letters(1), 1.0f, 42, 0);
        const double outputMB =
            static_cast<double>(result.samples.size() * sizeof(float)) / (1024.0 * 1024.0);
        state.counters["beyond_output_MB"] = memory.beyondStartMB() - outputMB;
        state.counters["spans"] = static_cast<double>(state.range(0));
    }
}
BENCHMARK(LongTextMemory)
    ->Arg(5)
    ->Arg(40)
    ->ArgName("spans")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
