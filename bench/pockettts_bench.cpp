// The PocketTTS engine on random weights of the real widths (1,024-wide transformer layers of 16 heads of 64
// with a 4,096 MLP over the 512-position caches, the width-512 flow MLP of eight steps, a Mimi stand-in
// upsampling x1,920 from 1,024 channels; written into the build tree on the first run): the flow-LM step at
// the cache's start and end, beside the bare prediction it wraps; a 256-row conditioning prefill; one flow
// decode; one Mimi frame; real-time factor, time to first audio and the predictions' share of the wall time
// of a whole text; chunking 100,000 characters; and the memory a session of many texts keeps. The model calls
// use the processors the process may use: run it under `taskset -c 0` for one thread.

#include "bench/bench_support.h"
#include "engine/synthesis/pockettts/pocket_tts_flow_lm.h"
#include "engine/synthesis/pockettts/pocket_tts_manager.h"
#include "engine/synthesis/pockettts/pocket_tts_mimi_state.h"
#include "engine/synthesis/pockettts/pocket_tts_model_inputs.h"
#include "engine/synthesis/pockettts/pocket_tts_session.h"
#include "engine/synthesis/pockettts/pocket_tts_text_chunker.h"
#include "platform/neural/feature_provider.h"
#include "testing/build_paths.h"
#include "testing/tiny_pocket_tts_pack.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace S = corvenna::PocketTtsSynthesizer;
namespace pack = testing_support::pocket_tts;
using corvenna::PocketTtsLayerKeys;
using corvenna::PocketTtsMimiKeys;
using platform::neural::Model;
using Clock = std::chrono::steady_clock;

// The models root holding "pocket-tts/v2.1/english": the generated models and the tiny constants and voice.
fs::path modelsRoot() {
    const fs::path out = testing_support::build_paths::kPocketTtsBenchModels;
    bench_support::writeGeneratedModelsOnce(out, testing_support::build_paths::kOnnxModelGenerator,
                                            "pockettts_real_width", "real-width PocketTTS models");
    const auto root = out / "pockettts_real_width";
    const auto language = root / "pocket-tts" / "v2.1" / "english";
    if (!fs::exists(language)) {
        fs::create_directories(language.parent_path());
        fs::rename(root / "v2.1" / "english", language);
    }
    fs::create_directories(language / "constants_bin");
    for (const auto& [name, bytes] : pack::constantsFiles())
        testing_support::writeFile(language / "constants_bin" / name, bytes);
    return root;
}

fs::path languageRoot() {
    static const auto root = modelsRoot() / "pocket-tts" / "v2.1" / "english";
    return root;
}

std::shared_ptr<Model> load(const char* name, int threads) {
    platform::neural::ModelConfiguration configuration;
    configuration.threadCount = threads;
    return Model::load(languageRoot() / name, configuration);
}

PocketTtsLayerKeys keys(const Model& model, PocketTtsLayerKeys::ModelKind kind, const char* name) {
    return PocketTtsLayerKeys::discover(model.description(), kind, 6, name);
}

void atPosition(S::KVCacheState& state, int position) {
    for (auto& counter : state.positions)
        counter->setValue(0, position);
}

// runFlowLMStep at a cache position; the bare form runs only the prediction, with the same inputs.
void FlowLMStep(benchmark::State& state, bool bare) {
    const auto model = load("flowlm_step.mlmodelc", static_cast<int>(state.range(0)));
    const auto layerKeys = keys(*model, PocketTtsLayerKeys::ModelKind::flowLM, "flowlm_step");
    auto kv = S::emptyKVCacheState(6, false);
    const int position = static_cast<int>(state.range(1));
    const auto sequence = S::createSequenceFromLatent(std::vector<float>(32, 0.1f));
    const auto bos = S::createBosEmbedding(std::vector<float>(32, 0.0f));
    for (auto _ : state) {
        state.PauseTiming();
        atPosition(kv, position);
        state.ResumeTiming();
        if (bare) {
            platform::neural::FeatureMap inputs{{"sequence", sequence}, {"bos_emb", bos}};
            for (std::size_t i = 0; i < 6; ++i) {
                inputs.emplace("cache" + std::to_string(i), kv.caches[i]);
                inputs.emplace("position" + std::to_string(i), kv.positions[i]);
            }
            benchmark::DoNotOptimize(
                model->prediction(platform::neural::DictionaryFeatureProvider(std::move(inputs))));
        } else {
            benchmark::DoNotOptimize(S::runFlowLMStep(sequence, bos, kv, *model, layerKeys));
        }
    }
}
BENCHMARK_CAPTURE(FlowLMStep, wrapped, false)
    ->ArgsProduct({{1, 4}, {0, 500}})
    ->ArgNames({"threads", "position"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(FlowLMStep, bare, true)
    ->ArgsProduct({{1, 4}, {0, 500}})
    ->ArgNames({"threads", "position"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void CondPrefill256(benchmark::State& state) {
    const auto model = load("cond_prefill.mlmodelc", static_cast<int>(state.range(0)));
    const auto layerKeys = keys(*model, PocketTtsLayerKeys::ModelKind::conditioner, "cond_prefill");
    auto kv = S::emptyKVCacheState(6, false);
    const std::vector<float> rows(256 * 1024, 0.01f);
    for (auto _ : state) {
        state.PauseTiming();
        atPosition(kv, 0);
        state.ResumeTiming();
        S::runCondPrefill(rows, 256, kv, *model, layerKeys);
    }
}
BENCHMARK(CondPrefill256)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void FlowDecode(benchmark::State& state) {
    const auto model = load("flow_decoder_fused.mlmodelc", static_cast<int>(state.range(0)));
    const auto transformerOut =
        platform::neural::MultiArray::make({1, 1, 1024}, platform::neural::ElementType::Float32);
    corvenna::SeededRNG rng(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(S::flowDecode(*transformerOut, 0.7f, *model, rng));
}
BENCHMARK(FlowDecode)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void MimiFrame(benchmark::State& state) {
    const auto model = load("mimi_decoder.mlmodelc", static_cast<int>(state.range(0)));
    const auto mimiKeys = PocketTtsMimiKeys::discover(model->description());
    auto mimiState = S::loadMimiInitialState(languageRoot(), mimiKeys);
    const std::vector<float> latent(32, 0.1f);
    for (auto _ : state)
        benchmark::DoNotOptimize(S::runMimiDecoder(latent, mimiState, *model, mimiKeys));
}
BENCHMARK(MimiFrame)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// About 120 words in six sentences.
std::string text() {
    std::string sentence =
        "The quick brown fox jumps over the lazy dog while the old farmer watches from his porch "
        "and smiles. ";
    std::string all;
    for (int i = 0; i < 6; ++i)
        all += sentence;
    return all;
}

// The whole text through the manager: real-time factor, and the time to the first frame of the snapshot
// voice.
void WholeText(benchmark::State& state) {
    corvenna::PocketTtsManager manager("alba", corvenna::PocketTtsLanguage::english, modelsRoot());
    manager.initialize();
    const auto words = text();
    double busy = 0, audio = 0, firstAudio = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto stream = manager.synthesizeStreaming(words, std::nullopt, 0.7f);
        std::size_t samples = 0;
        bool first = true;
        while (auto frame = stream.next()) {
            if (first)
                firstAudio += std::chrono::duration<double>(Clock::now() - start).count();
            first = false;
            samples += frame->samples.size();
        }
        busy += std::chrono::duration<double>(Clock::now() - start).count();
        audio = static_cast<double>(samples) / 24000.0;
    }
    bench_support::reportRealTime(state, busy, audio);
    state.counters["first_audio_ms"] = 1000.0 * firstAudio / static_cast<double>(state.iterations());
    state.counters["audio_s"] = audio;
}
BENCHMARK(WholeText)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

void Chunking100k(benchmark::State& state) {
    const corvenna::SentencePieceTokenizer tokenizer(
        testing_support::sentencePieceModel(pack::characterPieces()));
    std::string input;
    while (input.size() < 100000)
        input += "Hello there, my good friend. How are you today? ";
    for (auto _ : state)
        benchmark::DoNotOptimize(
            S::chunkTextWithMetadata(input, tokenizer, 512, 50, 4, corvenna::PocketTtsLanguage::english));
}
BENCHMARK(Chunking100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tiny pack: a session speaking many short texts keeps no more memory than its first ones needed.
void SessionMemoryGrowth(benchmark::State& state) {
    bench_support::BenchFolder folder;
    pack::writePack(folder / "pocket-tts" / "v2.1" / "english");
    corvenna::PocketTtsManager manager("alba", corvenna::PocketTtsLanguage::english, folder.path());
    manager.initialize();
    for (auto _ : state) {
        auto session = manager.makeSession(std::nullopt, 0.7f, 1);
        const auto speak = [&](int texts) {
            for (int i = 0; i < texts; ++i) {
                session->enqueue("Hi there.");
                while (session->nextFrame()->frameIndex < 4) {
                }
            }
        };
        speak(20);
        const auto before = bench_support::rssAnonKilobytes();
        speak(static_cast<int>(state.range(0)));
        state.counters["growth_MB"] =
            static_cast<double>(bench_support::rssAnonKilobytes() - before) / 1024.0;
        session->cancel();
    }
}
BENCHMARK(SessionMemoryGrowth)
    ->Arg(200)
    ->ArgName("texts")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
