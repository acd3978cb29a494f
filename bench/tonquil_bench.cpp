// The Tonquil engine (nano and micro) on models of random weights of the real latent widths around the tiny
// rule (written into the build tree on the first run): the real-time factor of short, long and multi-chunk
// phoneme strings, and the anonymous memory kept after 10 and 200 chunks beyond the samples made. The English
// front end is not fetched (the manager falls back to phoneme input). Each model runs on one thread; the
// speaking runs report "model_share", the part of their wall time spent inside Model::prediction (target at
// least 0.95). Run it under `taskset -c 0` for one thread throughout.

#include "bench/bench_support.h"
#include "bench/timed_model.h"
#include "engine/models/repo.h"
#include "engine/synthesis/styletts2/tonquil_manager.h"
#include "testing/build_paths.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace corvenna;
using Clock = std::chrono::steady_clock;

// A models root with both variants in their repository folders.
fs::path modelsRoot() {
    const fs::path out = testing_support::build_paths::kStyleTts2BenchModels;
    bench_support::writeGeneratedModelsOnce(out, testing_support::build_paths::kOnnxModelGenerator,
                                            "styletts2_real_width tonquil_real_width",
                                            "real-width Tonquil models");
    const fs::path root = out / "tonquil_models";
    for (TonquilVariant variant : kAllTonquilVariants) {
        const fs::path folder = root / folderName(tonquilRepo(variant));
        if (!fs::exists(folder)) {
            fs::create_directories(folder.parent_path());
            fs::copy(out / "tonquil_real_width" / std::string(platform::toString(variant)), folder,
                     fs::copy_options::recursive);
        }
    }
    return root;
}

// The models of both variants, each running on one thread and timing its predictions.
bench_support::TimedModelTree& models() {
    static bench_support::TimedModelTree tree(modelsRoot());
    return tree;
}

TonquilManager& manager(TonquilVariant variant) {
    static std::map<TonquilVariant, std::unique_ptr<TonquilManager>> managers;
    auto& slot = managers[variant];
    if (!slot) {
        // No model hub here: the front end falls back and phoneme input works.
        bench_support::BenchFolder cache;
        slot = std::make_unique<TonquilManager>(variant, models().root(),
                                                platform::neural::ComputeUnits::cpuOnly, 0.667f, 1.0f);
        slot->initialize();
    }
    return *slot;
}

std::string phonemes(std::size_t characters) {
    std::string text;
    while (text.size() < characters)
        text += "hˈaɪ ðˈɛɹ, ɪts ɐ lˈɔŋ ˈiːvnɪŋ. ";
    return text;
}

void Speak(benchmark::State& state, TonquilVariant variant) {
    const std::string ipa = phonemes(static_cast<std::size_t>(state.range(0)));
    auto& engine = manager(variant);
    models().clear();
    double busy = 0, audio = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto samples = engine.synthesizeIpa(ipa, 42);
        busy += std::chrono::duration<double>(Clock::now() - start).count();
        audio = static_cast<double>(samples.size()) / 24000.0;
    }
    bench_support::reportRealTime(state, busy, audio);
    state.counters["model_share"] = models().seconds() / busy;
}
BENCHMARK_CAPTURE(Speak, nano, TonquilVariant::nano)
    ->Arg(40)
    ->Arg(230)
    ->Arg(2000)
    ->ArgName("characters")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Speak, micro, TonquilVariant::micro)
    ->Arg(40)
    ->Arg(230)
    ->Arg(2000)
    ->ArgName("characters")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void MemoryOverChunks(benchmark::State& state) {
    auto& engine = manager(TonquilVariant::nano);
    const std::string chunk = phonemes(200).substr(0, 200);
    engine.synthesizeIpa(chunk, 1); // warm
    for (auto _ : state) {
        const auto before = bench_support::rssAnonKilobytes();
        std::vector<float> kept;
        for (int i = 0; i < state.range(0); ++i) {
            const auto samples = engine.synthesizeIpa(chunk, static_cast<std::uint64_t>(i));
            kept.insert(kept.end(), samples.begin(), samples.end());
        }
        const double grown = static_cast<double>(bench_support::rssAnonKilobytes() - before) / 1024.0;
        state.counters["grown_MB"] = grown;
        state.counters["beyond_output_MB"] =
            grown - static_cast<double>(kept.capacity() * sizeof(float)) / (1024.0 * 1024.0);
    }
}
BENCHMARK(MemoryOverChunks)->Arg(10)->Arg(200)->ArgName("chunks")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
