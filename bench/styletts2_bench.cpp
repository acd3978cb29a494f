// The StyleTTS2 model chain on stages of random weights of the real widths (a 768-wide BERT of 24 layers,
// 512-channel text, prosody and decoder bodies, a sampler body over its token axis and a narrow body at
// sample rate in the upsampler; written into the build tree on the first run) around the tiny rule, so the
// audio has its real length: the real-time factor of short, bucketed and long texts, and the anonymous memory
// kept after 10 and 200 chunks beyond the samples made. Each model runs on one thread; the chunk and
// long-text runs report "model_share", the part of their wall time spent inside Model::prediction (target at
// least 0.95). Run it under `taskset -c 0` for one thread throughout.

#include "bench/bench_support.h"
#include "bench/timed_model.h"
#include "engine/synthesis/frontend/european/phoneme_chunker.h"
#include "engine/synthesis/styletts2/styletts2_mel_extractor.h"
#include "engine/synthesis/styletts2/styletts2_model_store.h"
#include "engine/synthesis/styletts2/styletts2_synthesizer.h"
#include "engine/synthesis/styletts2/styletts2_text_cleaner.h"
#include "testing/build_paths.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace corvenna;
using Clock = std::chrono::steady_clock;

// The folder holding "styletts2/".
fs::path modelsRoot() {
    const fs::path out = testing_support::build_paths::kStyleTts2BenchModels;
    bench_support::writeGeneratedModelsOnce(out, testing_support::build_paths::kOnnxModelGenerator,
                                            "styletts2_real_width tonquil_real_width",
                                            "real-width StyleTTS2 models");
    return out / "styletts2_real_width";
}

// The models, each running on one thread and timing its predictions.
bench_support::TimedModelTree& models() {
    static bench_support::TimedModelTree tree(modelsRoot());
    return tree;
}

const StyleTTS2Synthesizer& synthesizer() {
    static const StyleTTS2Synthesizer chain = [] {
        auto store =
            std::make_shared<StyleTTS2ModelStore>(models().root(), platform::neural::ComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return StyleTTS2Synthesizer(store);
    }();
    return chain;
}

// Three seconds of a speech-like reference as its mel.
const StyleTTS2MelExtractor::Result& referenceMel() {
    static const StyleTTS2MelExtractor::Result mel = [] {
        std::vector<float> audio(72000);
        for (std::size_t i = 0; i < audio.size(); ++i)
            audio[i] =
                0.3f * std::sin(static_cast<float>(i) * 0.05f) * std::sin(static_cast<float>(i) * 0.0007f);
        return StyleTTS2MelExtractor::standard().compute(audio);
    }();
    return mel;
}

std::string phonemes(std::size_t characters) {
    std::string text;
    while (text.size() < characters)
        text += "hˈaɪ ðˈɛɹ, ɪts ɐ lˈɔŋ ˈiːvnɪŋ. ";
    return text;
}

std::vector<float> speak(std::span<const std::int32_t> ids) {
    const auto& mel = referenceMel();
    return synthesizer().synthesize(ids, mel.mel, mel.frames, 0.3f, 0.7f, 42);
}

// One chunk of `range(0)` token ids: 57 runs the default models, more a bucket.
void Chunk(benchmark::State& state) {
    std::vector<std::int32_t> ids{0};
    const auto all = StyleTTS2TextCleaner::encode(phonemes(400), false);
    ids.insert(ids.end(), all.begin(), all.begin() + state.range(0) - 1);
    synthesizer(); // loads outside the timing
    models().clear();
    double busy = 0, audio = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto samples = speak(ids);
        busy += std::chrono::duration<double>(Clock::now() - start).count();
        audio = static_cast<double>(samples.size()) / 24000.0;
        benchmark::DoNotOptimize(samples.data());
    }
    bench_support::reportRealTime(state, busy, audio);
    state.counters["model_share"] = models().seconds() / busy;
}
BENCHMARK(Chunk)
    ->Arg(20)
    ->Arg(57)
    ->Arg(100)
    ->Arg(256)
    ->ArgName("tokens")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A long text: its phonemes cut as the manager cuts them, each chunk spoken in turn.
void LongText(benchmark::State& state) {
    const auto chunks =
        PhonemeChunker::chunk(phonemes(2000), 255, PhonemeChunker::defaultBoundaryPunctuation(), false);
    synthesizer(); // loads outside the timing
    models().clear();
    double busy = 0, audio = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::size_t samples = 0;
        for (const auto& chunk : chunks)
            samples += speak(StyleTTS2TextCleaner::encode(chunk, true)).size();
        busy += std::chrono::duration<double>(Clock::now() - start).count();
        audio = static_cast<double>(samples) / 24000.0;
    }
    bench_support::reportRealTime(state, busy, audio);
    state.counters["model_share"] = models().seconds() / busy;
}
BENCHMARK(LongText)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Anonymous memory after `range(0)` chunks, beyond the samples kept: should stay flat.
void MemoryOverChunks(benchmark::State& state) {
    const auto ids = StyleTTS2TextCleaner::encode(phonemes(120).substr(0, 120), true);
    speak(ids); // warm
    for (auto _ : state) {
        const auto before = bench_support::rssAnonKilobytes();
        std::vector<float> kept;
        for (int i = 0; i < state.range(0); ++i) {
            const auto samples = speak(ids);
            kept.insert(kept.end(), samples.begin(), samples.end());
        }
        const double grown = static_cast<double>(bench_support::rssAnonKilobytes() - before) / 1024.0;
        const double output = static_cast<double>(kept.capacity() * sizeof(float)) / (1024.0 * 1024.0);
        state.counters["grown_MB"] = grown;
        state.counters["beyond_output_MB"] = grown - output;
    }
}
BENCHMARK(MemoryOverChunks)->Arg(10)->Arg(200)->ArgName("chunks")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
