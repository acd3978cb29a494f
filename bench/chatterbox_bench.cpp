// The Chatterbox engines, in two parts.
//
// On the tiny echo sets of testing/onnx_models/chatterbox.py (whose models do next to nothing, so the times
// are the engine's: embeddings, cache hand-over, guidance, monitor, sampling, noise and the audio's
// trimming):
//   Sampler*          draws per second at the defaults with a 1,000-token history (goal: 10,000; Nano 5,000)
//   TextTooLong       100,000 characters refused before any model call (goal: under 1 s)
//   *Synthesis        one call by stage: prefill_ms, decode_ms_per_token, flow_ms, vocoder_ms; rss_mb_delta
//                     after the call
//
// On random weights of the real widths (testing/onnx_models/chatterbox_real_width.py, written into the build
// tree on the first run): a 30-layer decoder of width 1024 (Nano: 12 of 768) with Float16 caches, and the
// flow and vocoder convolution stacks at the buckets. Each model runs through the timed back end on the
// threads given as the argument.
//   RealWidth*Call    a 25-letter sentence's call (no streaming, so its wall time is the time to audio):
//                     time_to_audio_ms and rtf; by stage prefill_ms, decode_ms_per_token, flow_ms,
//                     vocoder_ms; tokens_per_s (Nano goal on one thread: 25); model_share, the part of the
//                     wall time inside predictions (goal: 0.95, Nano 0.9); host_ms_per_step, a decode step's
//                     time outside its prediction (goal: 0.5 ms), host_ms_per_call, the call's (goal: 100 ms
//                     on 4 threads); peak_MB_beyond_weights, the highest anonymous memory during a call above
//                     the loaded set (goal: 600 MB, Nano 200); weights_MB, what loading the set took.
//   RealWidth*Memory  anonymous memory after call 50 less after call 5 (goal: under 16 MB).
#include "bench_support.h"
#include "engine/foundation/app_logger.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_synthesizer.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_token_sampler.h"
#include "engine/synthesis/chatterbox/chatterbox_synthesizer.h"
#include "engine/synthesis/chatterbox/chatterbox_token_sampler.h"
#include "platform/neural/model.h"
#include "testing/build_paths.h"
#include "testing/temp_dir.h"
#include "testing/tiny_chatterbox.h"

#include <chrono>
#include <filesystem>
#include <malloc.h>
#include <random>

namespace {

std::vector<float> randomLogits(std::size_t count) {
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0F, 3.0F);
    std::vector<float> logits(count);
    for (float& logit : logits)
        logit = normal(random);
    return logits;
}

std::vector<std::int64_t> history(std::int64_t bound) {
    std::vector<std::int64_t> tokens;
    for (std::int64_t i = 0; i < 1000; ++i)
        tokens.push_back((i * 37) % bound);
    return tokens;
}

void SamplerMultilingual(benchmark::State& state) {
    const auto logits = randomLogits(8194);
    const auto generated = history(6561);
    corvenna::SplitMix64 generator(1);
    for (auto _ : state) {
        auto working = logits;
        benchmark::DoNotOptimize(corvenna::ChatterboxTokenSampler::sample(working, generated, {}, generator));
    }
    state.counters["draws_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SamplerMultilingual)->Unit(benchmark::kMicrosecond);

void SamplerNano(benchmark::State& state) {
    const auto logits = randomLogits(6563);
    const auto generated = history(6561);
    corvenna::SplitMix64 generator(1);
    for (auto _ : state) {
        auto working = logits;
        benchmark::DoNotOptimize(
            corvenna::ChatterboxNanoTokenSampler::sample(working, generated, {}, generator));
    }
    state.counters["draws_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SamplerNano)->Unit(benchmark::kMicrosecond);

void TextTooLong(benchmark::State& state) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    const corvenna::ChatterboxSynthesizer synthesizer(testing_support::tinyChatterboxModels());
    std::string text;
    for (int i = 0; i < 20'000; ++i)
        text += "word ";
    for (auto _ : state) {
        try {
            synthesizer.synthesize(text, "en", {});
        } catch (const corvenna::ChatterboxError&) {
        }
    }
}
BENCHMARK(TextTooLong)->Unit(benchmark::kMillisecond)->UseRealTime();

template <class Synthesizer, class Call>
void bySteps(benchmark::State& state, const Synthesizer& synthesizer, Call&& call) {
    double prefill = 0, decode = 0, flow = 0, vocoder = 0;
    std::int64_t steps = 0;
    const auto before = bench_support::rssAnonKilobytes();
    for (auto _ : state) {
        const auto result = call(synthesizer);
        prefill += result.prefillSeconds;
        decode += result.decodeSeconds;
        steps += result.decodeSteps;
        flow += result.flowSeconds;
        vocoder += result.vocoderSeconds;
    }
    const auto calls = static_cast<double>(state.iterations());
    state.counters["prefill_ms"] = prefill * 1000 / calls;
    state.counters["decode_ms_per_token"] =
        decode * 1000 / static_cast<double>(std::max<std::int64_t>(steps, 1));
    state.counters["flow_ms"] = flow * 1000 / calls;
    state.counters["vocoder_ms"] = vocoder * 1000 / calls;
    state.counters["rss_mb_delta"] = static_cast<double>(bench_support::rssAnonKilobytes() - before) / 1024.0;
}

// A sentence of 25 letters: 27 speech tokens.
void MultilingualSynthesis(benchmark::State& state) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    const corvenna::ChatterboxSynthesizer synthesizer(testing_support::tinyChatterboxModels());
    bySteps(state, synthesizer,
            [](const auto& s) { return s.synthesize("abcdefgabcdefgabcdefgabcd", "en", {}); });
}
BENCHMARK(MultilingualSynthesis)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void NanoSynthesis(benchmark::State& state) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    const corvenna::ChatterboxNanoSynthesizer synthesizer(testing_support::tinyChatterboxNanoModels());
    bySteps(state, synthesizer, [](const auto& s) { return s.synthesize("abcdefgabcdefgabcdefgabcd", {}); });
}
BENCHMARK(NanoSynthesis)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path realWidthRoot() {
    const fs::path out = testing_support::build_paths::kChatterboxBenchModels;
    bench_support::writeGeneratedModelsOnce(out, testing_support::build_paths::kOnnxModelGenerator,
                                            "chatterbox_real_width", "real-width Chatterbox models");
    return out / "chatterbox_real_width";
}

// A real-width set copied as timed model folders on `threads` threads each; loading it is counted in
// weightsMB.
class RealWidthSet {
public:
    RealWidthSet(const std::string& name, int threads)
        : root_(bench_support::timedSet(realWidthRoot() / name, temp_.path() / name, threads)) {}
    const fs::path& root() const { return root_; }
    std::shared_ptr<const platform::neural::Model> model(const std::string& folder) const {
        platform::neural::ModelConfiguration configuration;
        configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
        return platform::neural::Model::load(root_ / folder, configuration);
    }

private:
    testing_support::TempDir temp_;
    fs::path root_;
};

corvenna::ChatterboxModels multilingualModels(const RealWidthSet& set) {
    using namespace corvenna;
    ChatterboxModels models;
    models.prefill = set.model("T3-Prefill-T256-M1024-fp16.mlmodelc");
    models.decode = set.model("T3-Decode-M1024-fp16-stateful.mlmodelc");
    models.flow = set.model("Flow-N500-fp16.mlmodelc");
    models.vocoder = set.model("HiFT-T1000-fp16.mlmodelc");
    models.tokenizer = std::make_shared<const ChatterboxTokenizer>(
        set.root() / "tokenizer/grapheme_mtl_merged_expanded_v1.json");
    models.tables = std::make_shared<const ChatterboxTables>(
        ChatterboxTables::load(set.root() / "tables/tables.safetensors"));
    models.voice = std::make_shared<const ChatterboxTables::Voice>(
        ChatterboxTables::loadVoice(set.root() / "tables/voice-default.safetensors"));
    models.repoDir = set.root();
    return models;
}

// The Nano set of the standard capacity, with the tiny set's small tables (the models read only the rows'
// marks, which the real widths keep).
corvenna::ChatterboxNanoModels nanoModels(const RealWidthSet& set) {
    using namespace corvenna;
    ChatterboxNanoModels models;
    models.prefill = set.model("T3Nano-Prefill-T512-M1536-fp16.mlmodelc");
    models.decode = set.model("T3Nano-Decode-M1536-fp16-stateful.mlmodelc");
    models.flow = set.model("FlowMean-N500-fp16.mlmodelc");
    models.vocoder = set.model("HiFT-T1000-fp16.mlmodelc");
    models.capacity = ChatterboxNanoOutputCapacity::standard;
    models.tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
        set.root() / "tokenizer/vocab.json", set.root() / "tokenizer/merges.txt",
        set.root() / "tokenizer/added_tokens.json");
    models.tables = testing_support::tinyChatterboxNanoModels().tables;
    models.voice = std::make_shared<const ChatterboxTables::Voice>(
        ChatterboxTables::loadVoice(set.root() / "tables/voice-default.safetensors"));
    models.repoDir = set.root();
    return models;
}

constexpr const char* sentence = "abcdefgabcdefgabcdefgabcd";

// A real-width set loaded on `threads` threads and its synthesizer, with what loading took: the anonymous
// memory after loading less before (freed memory handed back to the system first, so that an earlier set's
// leftovers do not hide it).
template <class Synthesizer> struct Loaded {
    Loaded(const std::string& name, int threads, Synthesizer (*make)(const RealWidthSet&))
        : before((::malloc_trim(0), bench_support::rssAnonKilobytes())), set(name, threads),
          synthesizer(make(set)), afterKilobytes(bench_support::rssAnonKilobytes()) {}
    double weightsMB() const { return static_cast<double>(afterKilobytes - before) / 1024.0; }
    std::int64_t before;
    RealWidthSet set;
    Synthesizer synthesizer;
    std::int64_t afterKilobytes;
};

// The peak counts everything the calls hold above the loaded set, from the first call on: the runtime's
// arenas, the kept decoder state, the outputs.
template <class Synthesizer, class Call>
void realWidthCall(benchmark::State& state, const Loaded<Synthesizer>& loaded, Call&& call) {
    const auto& synthesizer = loaded.synthesizer;
    bench_support::PeakMemory memory;
    call(synthesizer); // the runtime's first-run work stays outside the times
    double wall = 0, predictions = 0, stateful = 0, prefill = 0, decode = 0, flow = 0, vocoder = 0, audio = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        const auto predictedBefore = bench_support::predictionNanoseconds.load();
        const auto statefulBefore = bench_support::statefulPredictionNanoseconds.load();
        const auto started = Clock::now();
        const auto result = call(synthesizer);
        wall += std::chrono::duration<double>(Clock::now() - started).count();
        predictions +=
            static_cast<double>(bench_support::predictionNanoseconds.load() - predictedBefore) * 1e-9;
        stateful +=
            static_cast<double>(bench_support::statefulPredictionNanoseconds.load() - statefulBefore) * 1e-9;
        prefill += result.prefillSeconds;
        decode += result.decodeSeconds;
        steps += result.decodeSteps;
        flow += result.flowSeconds;
        vocoder += result.vocoderSeconds;
        audio = static_cast<double>(result.samples.size()) / 24000.0;
    }
    const auto calls = static_cast<double>(state.iterations());
    const auto tokens = static_cast<double>(std::max<std::int64_t>(steps, 1));
    bench_support::reportRealTime(state, wall, audio);
    state.counters["time_to_audio_ms"] = wall * 1000 / calls;
    state.counters["audio_s"] = audio;
    state.counters["prefill_ms"] = prefill * 1000 / calls;
    state.counters["decode_ms_per_token"] = decode * 1000 / tokens;
    state.counters["tokens_per_s"] = tokens / decode;
    state.counters["flow_ms"] = flow * 1000 / calls;
    state.counters["vocoder_ms"] = vocoder * 1000 / calls;
    state.counters["model_share"] = predictions / wall;
    state.counters["host_ms_per_step"] = (decode - stateful) * 1000 / tokens;
    state.counters["host_ms_per_call"] = (wall - predictions) * 1000 / calls;
    state.counters["peak_MB_beyond_weights"] =
        static_cast<double>(memory.peakKilobytes() - loaded.afterKilobytes) / 1024.0;
    state.counters["weights_MB"] = loaded.weightsMB();
}

template <class Synthesizer, class Call>
void realWidthMemory(benchmark::State& state, const Synthesizer& synthesizer, Call&& call) {
    for (auto _ : state) {
        std::int64_t atFive = 0;
        for (int c = 1; c <= 50; ++c) {
            benchmark::DoNotOptimize(call(synthesizer).samples.data());
            if (c == 5)
                atFive = bench_support::rssAnonKilobytes();
        }
        state.counters["rss_MB_call5_to_50"] =
            static_cast<double>(bench_support::rssAnonKilobytes() - atFive) / 1024.0;
    }
}

corvenna::ChatterboxSynthesizer multilingualSynthesizer(const RealWidthSet& set) {
    return corvenna::ChatterboxSynthesizer(multilingualModels(set));
}
corvenna::ChatterboxNanoSynthesizer nanoSynthesizer(const RealWidthSet& set) {
    return corvenna::ChatterboxNanoSynthesizer(nanoModels(set));
}

const auto multilingualCall = [](const corvenna::ChatterboxSynthesizer& s) {
    return s.synthesize(sentence, "en", {});
};
const auto nanoCall = [](const corvenna::ChatterboxNanoSynthesizer& s) { return s.synthesize(sentence, {}); };

void RealWidthMultilingualCall(benchmark::State& state) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    const Loaded loaded("multilingual", static_cast<int>(state.range(0)), multilingualSynthesizer);
    realWidthCall(state, loaded, multilingualCall);
}
BENCHMARK(RealWidthMultilingualCall)
    ->Arg(4)
    ->Arg(1)
    ->ArgName("threads")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void RealWidthNanoCall(benchmark::State& state) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    const Loaded loaded("nano", static_cast<int>(state.range(0)), nanoSynthesizer);
    realWidthCall(state, loaded, nanoCall);
}
BENCHMARK(RealWidthNanoCall)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void RealWidthMultilingualMemory(benchmark::State& state) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    const Loaded loaded("multilingual", 4, multilingualSynthesizer);
    realWidthMemory(state, loaded.synthesizer, multilingualCall);
}
BENCHMARK(RealWidthMultilingualMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void RealWidthNanoMemory(benchmark::State& state) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    const Loaded loaded("nano", 4, nanoSynthesizer);
    realWidthMemory(state, loaded.synthesizer, nanoCall);
}
BENCHMARK(RealWidthNanoMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
