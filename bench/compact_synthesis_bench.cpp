// The compact synthesis engines: the byte-level BPE merge of one long word (a word of n letters takes
// O(n log n) lookups; the plain loop that scans every pair per join grows with the square, beside it for
// comparison); NeuTTS's host work per token (top-k over 200,000 scores) and its key/value hand-over of 28
// layers into a decode state of the real geometry (target below 25 ms); Plinset's noise for 4,000 frames
// (target below 40 ms); Supertonic-3's chunking of 100,000 characters; and whole syntheses of Supertonic-3
// and Plinset on the tiny test models, with the real-time factor and the share of wall time inside the
// model calls. The model calls use the processors the process may use: run it under `taskset -c 0` for one
// thread.

#include "engine/foundation/byte_level_bpe.h"
#include "engine/foundation/seed_state.h"
#include "engine/foundation/split_mix64.h"
#include "engine/synthesis/neutts/neu_tts_constants.h"
#include "engine/synthesis/neutts/neu_tts_synthesizer.h"
#include "engine/synthesis/plinset/plinset_model_store.h"
#include "engine/synthesis/plinset/plinset_synthesizer.h"
#include "engine/synthesis/supertonic3/supertonic3_manager.h"
#include "engine/synthesis/supertonic3/supertonic3_resource_downloader.h"
#include "engine/synthesis/supertonic3/supertonic3_text_chunker.h"
#include "platform/neural/feature_provider.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tiny_plinset_set.h"
#include "testing/tiny_supertonic3_set.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using corvenna::BpeMergeRanks;

// Merges over three letters and the symbols earlier merges made, like a real merge table's first entries.
BpeMergeRanks mergeTable() {
    std::mt19937 random(7);
    std::vector<std::string> known = {"a", "b", "c"};
    BpeMergeRanks ranks;
    for (std::int64_t rank = 0; rank < 200; ++rank) {
        const std::string left = known[random() % known.size()];
        const std::string right = known[random() % known.size()];
        if (ranks.emplace(left + " " + right, rank).second)
            known.push_back(left + right);
    }
    return ranks;
}

std::vector<std::string> randomWord(std::size_t length) {
    std::mt19937 random(11);
    std::vector<std::string> word;
    for (std::size_t i = 0; i < length; ++i)
        word.emplace_back(1, static_cast<char>('a' + random() % 3));
    return word;
}

std::vector<std::string> mergeOnePairPerPass(std::vector<std::string> word, const BpeMergeRanks& ranks) {
    while (word.size() >= 2) {
        std::optional<std::int64_t> bestRank;
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < word.size(); ++i) {
            const auto found = ranks.find(word[i] + " " + word[i + 1]);
            if (found != ranks.end() && (!bestRank || found->second < *bestRank)) {
                bestRank = found->second;
                bestAt = i;
            }
        }
        if (!bestRank)
            break;
        word[bestAt] += word[bestAt + 1];
        word.erase(word.begin() + static_cast<std::ptrdiff_t>(bestAt) + 1);
    }
    return word;
}

void BpeMergeLongWord(benchmark::State& state) {
    const BpeMergeRanks ranks = mergeTable();
    const auto word = randomWord(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(corvenna::mergeByRank(word, ranks));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BpeMergeLongWord)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oNLogN);

void BpeMergeLongWordPlainLoop(benchmark::State& state) {
    const BpeMergeRanks ranks = mergeTable();
    const auto word = randomWord(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(mergeOnePairPerPass(word, ranks));
}
BENCHMARK(BpeMergeLongWordPlainLoop)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMillisecond);

namespace neural = platform::neural;

void NeuTtsTopKPerToken(benchmark::State& state) {
    std::vector<float> logits(200000);
    corvenna::SplitMix64 fill(3);
    for (float& value : logits)
        value = static_cast<float>(fill.uniform() * 10);
    corvenna::SplitMix64 rng(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(corvenna::NeuTtsSynthesizer::sampleTopK(logits, 50, 1.0f, 7, rng));
}
BENCHMARK(NeuTtsTopKPerToken)->Unit(benchmark::kMicrosecond);

// The hand-over of 28 layers of 1,048,576 keys and values from float32 caches into a Float16 decode state.
void NeuTtsKeyValueHandOver(benchmark::State& state) {
    namespace K = corvenna::NeuTtsConstants;
    const auto decode = testing_support::loadTinyModel(testing_support::onnxTestModel("neutts/decode_never"));
    const neural::Shape shape{K::layerCount, K::kvHeads, K::maxContext, K::headDim};
    const auto keys = neural::MultiArray::make(shape, neural::ElementType::Float32);
    const auto values = neural::MultiArray::make(shape, neural::ElementType::Float32);
    const auto decodeState = decode->makeState();
    for (auto _ : state)
        corvenna::seedState(*decodeState, *keys, *values,
                            {.layerCount = K::layerCount, .layerElements = K::layerBlockSize});
}
BENCHMARK(NeuTtsKeyValueHandOver)->Unit(benchmark::kMillisecond);

void PlinsetNoiseFor4000Frames(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(corvenna::PlinsetSynthesizer::noise(4000 * 600, 1));
}
BENCHMARK(PlinsetNoiseFor4000Frames)->Unit(benchmark::kMillisecond);

void Supertonic3Chunking100000Characters(benchmark::State& state) {
    std::string text;
    for (int i = 0; text.size() < 100000; ++i)
        text += "Sentence number " + std::to_string(i) + (i % 5 == 4 ? ", with a clause. " : ". ");
    text.resize(100000);
    for (auto _ : state)
        benchmark::DoNotOptimize(corvenna::Supertonic3TextChunker::chunk(text, 70));
}
BENCHMARK(Supertonic3Chunking100000Characters)->Unit(benchmark::kMillisecond);

// A paragraph of ten sentences, about 600 characters.
std::string paragraph() {
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "The quick brown fox jumps over the lazy dog number " + std::to_string(i) + ". ";
    return text;
}

void Supertonic3Paragraph(benchmark::State& state) {
    testing_support::TempDir folder;
    testing_support::supertonic3::writeRepository(folder / "supertonic3");
    corvenna::Supertonic3Manager manager(folder.path(), neural::ComputeUnits::cpuOnly,
                                         corvenna::Supertonic3VectorEstimator::fp16Dynamic());
    manager.initialize();
    const auto style =
        corvenna::Supertonic3VoiceStyle::load(folder / "supertonic3" / "voice_styles" / "M1.json");
    const std::string text = paragraph();
    double audioSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = manager.synthesize(text, "en", style);
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audioSeconds += static_cast<double>(result.samples.size()) / 44100.0;
    }
    state.counters["real_time_factor"] = wallSeconds / audioSeconds;
}
BENCHMARK(Supertonic3Paragraph)->Unit(benchmark::kMillisecond);

void PlinsetPhonemes(benchmark::State& state) {
    testing_support::TempDir folder;
    testing_support::plinset::writeRepository(folder / "plinset-tts-coreml" / "int8");
    // Models and vocabulary only: the phoneme road needs no text front end.
    std::string phonemes;
    for (int i = 0; i < 300; ++i)
        phonemes += "abc ";
    auto store = std::make_shared<corvenna::PlinsetModelStore>(corvenna::PlinsetVariant::int8, folder.path(),
                                                               neural::ComputeUnits::cpuOnly);
    store->loadIfNeeded();
    const auto models = store->models();
    const auto vocab = store->vocabulary();
    double audioSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto audio = corvenna::PlinsetSynthesizer::synthesize(vocab->encode(phonemes.substr(0, 510)), 1,
                                                                    1, *models.text, *models.acoustic);
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audioSeconds += static_cast<double>(audio.size()) / 24000.0;
    }
    state.counters["real_time_factor"] = wallSeconds / audioSeconds;
}
BENCHMARK(PlinsetPhonemes)->Unit(benchmark::kMillisecond);

} // namespace
