// The Kokoro engine on random weights of the real stage widths (about 82 M parameters per chain, written
// into the build tree on the first run): real-time factor and time to audio of a one-piece sentence of about
// two seconds for both generations, the share of the wall time the stage timings account for, the harmonic
// source's share of the newer decoder path, and the memory a long text needs beyond its samples.

#include "bench/bench_support.h"
#include "engine/synthesis/kokoro/kokoro_ane_manager.h"
#include "engine/synthesis/kokoro/kokoro_ane_model_store.h"
#include "testing/build_paths.h"
#include "testing/temp_dir.h"
#include "testing/tiny_kokoro_models.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace kokoro = testing_support::kokoro;
using corvenna::KokoroAneVersion;

// The sets, written by the shared generator on first use; the vocabulary and the voice beside them.
fs::path modelSets() {
    const fs::path out = testing_support::build_paths::kKokoroBenchModels;
    bench_support::writeGeneratedModelsOnce(out, testing_support::build_paths::kOnnxModelGenerator,
                                            "kokoro_real_width", "real-width Kokoro models");
    const auto sets = out / "kokoro_real_width";
    for (const auto* set : {"legacy", "v3"}) {
        testing_support::writeFile(sets / set / "vocab.json", kokoro::vocabJson());
        fs::create_directories(sets / set / "voices");
        testing_support::writeFile(sets / set / "af_heart.bin", kokoro::voicePack().binaryData());
        testing_support::writeFile(sets / set / "voices" / "af_heart.bin", kokoro::voicePack().binaryData());
    }
    return sets;
}

std::shared_ptr<corvenna::KokoroAneModelStore> store(KokoroAneVersion version) {
    const auto folder = modelSets() / (version == KokoroAneVersion::v3 ? "v3" : "legacy");
    corvenna::KokoroAneModelStore::Environment environment;
    environment.sources.ensureModels = [folder](auto, const auto&, std::stop_token) { return folder; };
    environment.sources.ensureV3Assets = [folder](auto, const auto&, std::stop_token) { return folder; };
    environment.sources.ensureVoicePack = [](std::string_view voice, const fs::path& repo, auto,
                                             std::stop_token) {
        return repo / (std::string(voice) + ".bin");
    };
    environment.sources.ensureV3Voice = [](std::string_view voice, auto, const fs::path& root,
                                           std::stop_token) {
        return root / "voices" / (std::string(voice) + ".bin");
    };
    auto made = std::make_shared<corvenna::KokoroAneModelStore>(
        std::nullopt, corvenna::KokoroAneComputeUnits::aneTailGpu(), corvenna::KokoroAneVariant::english,
        version, environment);
    made->loadIfNeeded();
    return made;
}

// 40 letters: about 80 frames, two seconds at 24 kHz.
const std::string kSentence = "thequickbrownfoxjumpsoverthelazydogagain";

void OneSentence(benchmark::State& state, KokoroAneVersion version) {
    corvenna::KokoroAneManager manager(corvenna::KokoroAneVariant::english, std::nullopt, std::nullopt,
                                       corvenna::KokoroAneComputeUnits::aneTailGpu(), store(version));
    double wall = 0;
    double staged = 0;
    double audio = 0;
    double harmonic = 0;
    double decoderPath = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = manager.synthesizeFromPhonemesDetailed(kSentence);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        wall += seconds;
        staged += result.timings.totalMs() / 1000;
        audio = result.durationSeconds();
        harmonic += result.timings.nativeSource;
        decoderPath += result.timings.nativeSource + result.timings.decoder + result.timings.generator;
    }
    // Over all iterations: one sentence's share swings widely on a busy machine.
    state.counters["harmonicShareOfDecoderPath"] = harmonic / (decoderPath + 1e-12);
    bench_support::reportRealTime(state, wall, audio);
    state.counters["audioSeconds"] = audio;
    state.counters["firstAudioSeconds"] = wall / static_cast<double>(state.iterations());
    state.counters["stageShare"] = staged / wall;
}
BENCHMARK_CAPTURE(OneSentence, legacy, KokoroAneVersion::legacy)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(OneSentence, v3, KokoroAneVersion::v3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Text of `characters` letters and blanks through a Mandarin manager (letters pass its front end as
// phonemes), cut into pieces and joined; the highest anonymous memory beyond the returned samples.
double peakBeyondSamplesMB(corvenna::KokoroAneManager& manager, std::size_t characters) {
    std::string text;
    while (text.size() < characters)
        text += "abcdefg hijk lmnop. ";
    text.resize(characters);
    const auto before = bench_support::rssAnonKilobytes();
    std::size_t samples = 0;
    const auto peak = bench_support::peakRssAnonDuring([&] {
        const auto result = manager.synthesizeDetailed(text);
        samples = result.samples.size();
    });
    return static_cast<double>(peak - before) / 1024.0 -
           static_cast<double>(samples * sizeof(float)) / 1048576.0;
}

void LongTextMemoryGrowth(benchmark::State& state) {
    corvenna::KokoroAneManager manager(corvenna::KokoroAneVariant::mandarin, "af_heart", std::nullopt,
                                       corvenna::KokoroAneComputeUnits::aneTailGpu(),
                                       store(KokoroAneVersion::legacy));
    manager.synthesizeFromPhonemes("abc");
    double small = 0;
    double large = 0;
    for (auto _ : state) {
        small = peakBeyondSamplesMB(manager, 1'000);
        large = peakBeyondSamplesMB(manager, 10'000);
    }
    state.counters["beyondSamples1kMB"] = small;
    state.counters["beyondSamples10kMB"] = large;
    state.counters["growthMB"] = large - small;
}
BENCHMARK(LongTextMemoryGrowth)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
