// The compact synthesis engines. Host work alone: the byte-level BPE merge of one long word (a word of n
// letters takes O(n log n) lookups; the plain loop that scans every pair per join grows with the square,
// beside it for comparison); NeuTTS's top-k over 200,000 scores and its key/value hand-over of 28 layers into
// a decode state of the real geometry (target below 25 ms); Plinset's noise for 4,000 frames (target below
// 40 ms); Supertonic-3's chunking of 100,000 characters.
//
// Whole syntheses on random weights of the real interface widths with thin bodies (written into the build
// tree on the first run): NeuTTS (200,000 token ids, every layer attending its whole float16 cache, one new
// row a step) reports its prefill, hand-over, per-token and codec times for the first synthesis of the
// process and a repeat, the host time a token outside the decode model (target below 0.3 ms) and the memory
// after 20 syntheses beyond the second (target below 16 MB); Supertonic-3 and Plinset report the time to
// their first chunk's audio, the real-time factor and "model_share", the part of the wall time spent inside
// Model::prediction (target at least 0.95), and the memory that 10,000 and 100,000 characters keep beyond the
// samples they return (target: 100,000 grows less than 16 MB more than 10,000). Each model runs on one
// thread; the host work too unless said otherwise, so run it under `taskset -c 0` for one processor.

#include "bench/bench_support.h"
#include "engine/foundation/byte_level_bpe.h"
#include "engine/foundation/seed_state.h"
#include "engine/foundation/split_mix64.h"
#include "engine/models/repo.h"
#include "engine/synthesis/neutts/neu_tts_constants.h"
#include "engine/synthesis/neutts/neu_tts_models.h"
#include "engine/synthesis/neutts/neu_tts_synthesizer.h"
#include "engine/synthesis/plinset/plinset_manager.h"
#include "engine/synthesis/plinset/plinset_synthesizer.h"
#include "engine/synthesis/supertonic3/supertonic3_constants.h"
#include "engine/synthesis/supertonic3/supertonic3_manager.h"
#include "engine/synthesis/supertonic3/supertonic3_text_chunker.h"
#include "platform/neural/feature_provider.h"
#include "testing/build_paths.h"
#include "testing/model_hub_environment.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tiny_g2p_models.h"
#include "testing/tiny_neu_tts_set.h"
#include "testing/tiny_plinset_set.h"
#include "testing/tiny_supertonic3_set.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace neural = platform::neural;
using corvenna::BpeMergeRanks;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double predictionSeconds() {
    return static_cast<double>(bench_support::predictionNanoseconds.load()) * 1e-9;
}

double megabytes(std::int64_t kilobytes) {
    return static_cast<double>(kilobytes) / 1024.0;
}

double samplesMB(std::size_t samples) {
    return static_cast<double>(samples * sizeof(float)) / (1024.0 * 1024.0);
}

// Times whole syntheses (`synthesize` returns the samples): the real-time factor, and the share of the wall
// time spent inside the models.
template <typename Synthesize>
void timeSyntheses(benchmark::State& state, int sampleRate, Synthesize synthesize) {
    double busy = 0, audio = 0, inside = 0;
    for (auto _ : state) {
        const double before = predictionSeconds();
        const auto start = Clock::now();
        const std::vector<float> samples = synthesize();
        busy += secondsSince(start);
        inside += predictionSeconds() - before;
        audio = static_cast<double>(samples.size()) / sampleRate;
    }
    bench_support::reportRealTime(state, busy, audio);
    state.counters["model_share"] = inside / busy;
}

// The folder holding the generated real-width sets.
fs::path generatedModels() {
    const fs::path out = testing_support::build_paths::kCompactSynthesisBenchModels;
    bench_support::writeGeneratedModelsOnce(out, testing_support::build_paths::kOnnxModelGenerator,
                                            "neutts_real_width supertonic3_real_width plinset_real_width",
                                            "real-width compact synthesis models");
    return out;
}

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

// The hand-over of 28 layers of 1,048,576 keys and values from float32 caches into a Float16 decode state:
// into the same state again and again, and into a fresh state each time as a synthesis does (making the
// zero-filled state counted too).
void NeuTtsKeyValueHandOver(benchmark::State& state) {
    namespace K = corvenna::NeuTtsConstants;
    const bool fresh = state.range(0) != 0;
    const auto decode = testing_support::loadTinyModel(testing_support::onnxTestModel("neutts/decode_never"));
    const neural::Shape shape{K::layerCount, K::kvHeads, K::maxContext, K::headDim};
    const auto keys = neural::MultiArray::make(shape, neural::ElementType::Float32);
    const auto values = neural::MultiArray::make(shape, neural::ElementType::Float32);
    // Written caches, as a prefill leaves them (untouched pages would all read the one zero page).
    for (const auto& cache : {keys, values}) {
        float* data = cache->data<float>();
        for (std::int64_t i = 0; i < cache->count(); ++i)
            data[i] = static_cast<float>(i % 2048) * 0.001f;
    }
    auto decodeState = decode->makeState();
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            decodeState.reset();
            state.ResumeTiming();
            decodeState = decode->makeState();
        }
        corvenna::seedState(*decodeState, *keys, *values,
                            {.layerCount = K::layerCount, .layerElements = K::layerBlockSize});
    }
}
BENCHMARK(NeuTtsKeyValueHandOver)->Arg(0)->Arg(1)->ArgName("fresh_state")->Unit(benchmark::kMillisecond);

void PlinsetNoiseFor4000Frames(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(corvenna::PlinsetSynthesizer::noise(4000 * 600, 1));
}
BENCHMARK(PlinsetNoiseFor4000Frames)->Unit(benchmark::kMillisecond);

std::string sentences(std::size_t characters) {
    std::string text;
    for (int i = 0; text.size() < characters; ++i)
        text += "Sentence number " + std::to_string(i) + (i % 5 == 4 ? ", with a clause. " : ". ");
    text.resize(characters);
    return text;
}

void Supertonic3Chunking100000Characters(benchmark::State& state) {
    const std::string text = sentences(100000);
    for (auto _ : state)
        benchmark::DoNotOptimize(corvenna::Supertonic3TextChunker::chunk(text, 70));
}
BENCHMARK(Supertonic3Chunking100000Characters)->Unit(benchmark::kMillisecond);

// ---- NeuTTS on the real-width set -------------------------------------------------------------------------

// A speaker reference of 150 codes (3 s) and its transcript.
std::string benchReference() {
    std::vector<std::int32_t> codes;
    for (int i = 0; i < 150; ++i)
        codes.push_back((i * 7919) % 65536);
    return testing_support::neu_tts::speakerReferenceJson(codes, "hello world, hello world, this is me.");
}

// A models root whose NeuTTS repository runs the generated models through the timed back end, with the test
// tokenizer (speech block at 1024, as the generated scores expect) and four speakers of 150 codes.
fs::path neuTtsRoot(const testing_support::TempDir& temp) {
    const fs::path root = temp / "models";
    const fs::path repository = corvenna::NeuTtsModels::repositoryFolder(root);
    bench_support::timedSet(generatedModels() / "neutts_real_width", repository, 1);
    testing_support::writeFile(repository / "tokenizer.json", testing_support::neu_tts::tokenizerJson());
    fs::create_directories(repository / "samples");
    for (const std::string_view speaker : corvenna::NeuTtsConstants::speakers)
        testing_support::writeFile(repository / "samples" / (std::string(speaker) + ".json"),
                                   benchReference());
    return root;
}

// About 100 characters: a prompt of about 270 ids, and 250 generated tokens (5 s).
constexpr const char* neuTtsText = "hello world, the quick brown fox jumps over the lazy dog and hello world "
                                   "once more for good measure.";

struct NeuTtsRun {
    corvenna::NeuTtsSynthesizer::Result result;
    double wall = 0;
    double predictions = 0; // inside the three models' predictions
};

NeuTtsRun speakNeuTts(const corvenna::NeuTtsSynthesizer& synthesizer, std::uint64_t seed) {
    const double before = predictionSeconds();
    const auto start = Clock::now();
    NeuTtsRun run{synthesizer.synthesize(neuTtsText, "emily", "neutral", 1.0f, 50, seed), 0, 0};
    run.wall = secondsSince(start);
    run.predictions = predictionSeconds() - before;
    return run;
}

void reportNeuTts(benchmark::State& state, const NeuTtsRun& run, const std::string& prefix) {
    const auto& r = run.result;
    const double tokens = static_cast<double>(r.generatedTokenCount);
    const double audio = static_cast<double>(r.samples.size()) / corvenna::NeuTtsConstants::sampleRate;
    // The models' time outside the decode loop: the prefill's and the codec's predictions, at most their
    // measured stages.
    const double decodeModel = run.predictions - r.prefillSeconds - r.codecSeconds;
    state.counters[prefix + "ms"] = run.wall * 1e3;
    state.counters[prefix + "prefill_ms"] = r.prefillSeconds * 1e3;
    state.counters[prefix + "handover_ms"] = r.handOverSeconds * 1e3;
    state.counters[prefix + "token_ms"] = r.decodeSeconds * 1e3 / tokens;
    state.counters[prefix + "host_token_ms"] = (r.decodeSeconds - decodeModel) * 1e3 / tokens;
    state.counters[prefix + "codec_ms"] = r.codecSeconds * 1e3;
    state.counters[prefix + "rtf"] = run.wall / audio;
    state.counters[prefix + "model_share"] = run.predictions / run.wall;
    state.counters["tokens"] = tokens;
}

// The first synthesis after the models are loaded, then a repeat (time to first audio is the whole
// synthesis: the codec speaks at the end).
void NeuTtsSynthesis(benchmark::State& state) {
    testing_support::TempDir temp;
    const fs::path root = neuTtsRoot(temp);
    for (auto _ : state) {
        const corvenna::NeuTtsSynthesizer synthesizer(corvenna::NeuTtsModels::load(root));
        const NeuTtsRun first = speakNeuTts(synthesizer, 42);
        const NeuTtsRun repeat = speakNeuTts(synthesizer, 43);
        reportNeuTts(state, first, "first_");
        reportNeuTts(state, repeat, "repeat_");
    }
}
BENCHMARK(NeuTtsSynthesis)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Anonymous memory after the second synthesis and after the twentieth.
void NeuTtsMemoryOverSyntheses(benchmark::State& state) {
    testing_support::TempDir temp;
    const fs::path root = neuTtsRoot(temp);
    const corvenna::NeuTtsSynthesizer synthesizer(corvenna::NeuTtsModels::load(root));
    for (auto _ : state) {
        speakNeuTts(synthesizer, 1);
        speakNeuTts(synthesizer, 2);
        const auto afterSecond = bench_support::rssAnonKilobytes();
        for (std::uint64_t seed = 3; seed <= 20; ++seed)
            speakNeuTts(synthesizer, seed);
        state.counters["after_second_MB"] = megabytes(afterSecond);
        state.counters["grown_MB"] = megabytes(bench_support::rssAnonKilobytes() - afterSecond);
    }
}
BENCHMARK(NeuTtsMemoryOverSyntheses)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- Supertonic-3 on the real-width set -------------------------------------------------------------------

// A models root whose "supertonic3" repository runs the generated models through the timed back end, with
// the test indexer, a 44.1 kHz "tts.json" and the voice style M1.
fs::path supertonic3Root(const testing_support::TempDir& temp) {
    namespace tiny = testing_support::supertonic3;
    const fs::path root = temp / "models";
    const fs::path repository = root / "supertonic3";
    bench_support::timedSet(generatedModels() / "supertonic3_real_width" / "supertonic3", repository, 1);
    testing_support::writeFile(repository / "unicode_indexer.json", tiny::unicodeIndexerJson());
    testing_support::writeFile(
        repository / "tts.json",
        R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})");
    fs::create_directories(repository / "voice_styles");
    testing_support::writeFile(repository / "voice_styles" / "M1.json", tiny::voiceStyleJson(0.2f, 0.1f));
    return root;
}

struct Supertonic3Bench {
    testing_support::TempDir temp;
    fs::path root = supertonic3Root(temp);
    corvenna::Supertonic3Manager manager{root, neural::ComputeUnits::cpuOnly};
    corvenna::Supertonic3VoiceStyle style =
        corvenna::Supertonic3VoiceStyle::load(root / "supertonic3" / "voice_styles" / "M1.json");
    Supertonic3Bench() { manager.initialize(); }
};

Supertonic3Bench& supertonic3() {
    static Supertonic3Bench made;
    return made;
}

// `range(0)` characters of sentences: 60 is one chunk (time to first audio), 600 about ten.
void Supertonic3Synthesis(benchmark::State& state) {
    auto& bench = supertonic3();
    const std::string text = sentences(static_cast<std::size_t>(state.range(0)));
    bench.manager.synthesize("Warm up.", "en", bench.style); // loads the bucket outside the timing
    timeSyntheses(state, corvenna::Supertonic3Constants::sampleRate,
                  [&] { return bench.manager.synthesize(text, "en", bench.style).samples; });
}
BENCHMARK(Supertonic3Synthesis)
    ->Arg(60)
    ->Arg(600)
    ->ArgName("characters")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Anonymous memory kept (and at the peak) beyond the samples returned, for 10,000 and 100,000 characters
// (two flow steps a chunk: the steps do not change what is kept).
void Supertonic3LongTextMemory(benchmark::State& state) {
    auto& bench = supertonic3();
    const std::string text = sentences(static_cast<std::size_t>(state.range(0)));
    bench.manager.synthesize("Warm up.", "en", bench.style, 2);
    for (auto _ : state) {
        bench_support::PeakMemory memory;
        const auto before = bench_support::rssAnonKilobytes();
        const auto result = bench.manager.synthesize(text, "en", bench.style, 2);
        const double kept = megabytes(bench_support::rssAnonKilobytes() - before);
        const double output = samplesMB(result.samples.size());
        state.counters["output_MB"] = output;
        state.counters["kept_beyond_output_MB"] = kept - output;
        state.counters["peak_beyond_output_MB"] = memory.beyondStartMB() - output;
    }
}
BENCHMARK(Supertonic3LongTextMemory)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgName("characters")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ---- Plinset on the real-width set ------------------------------------------------------------------------

// A manager over the generated models (timed) with the test vocabulary, its English front end (the tiny G2P
// and a lexicon of three words) served by a hub on 127.0.0.1 into a private cache.
struct PlinsetBench {
    testing_support::ModelHubEnvironment env;
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (env.temp() / "cache").c_str()};
    std::optional<corvenna::PlinsetManager> manager;

    PlinsetBench() {
        const fs::path repository = env.temp() / "models" / "plinset-tts-coreml" / "int8";
        bench_support::timedSet(generatedModels() / "plinset_real_width", repository, 1);
        testing_support::writeFile(repository / "vocab.json", testing_support::plinset::vocabulary().dump());
        const std::string kokoro(corvenna::remotePath(corvenna::Repo::kokoro));
        const auto g2p = env.temp() / "g2p";
        testing_support::tiny_g2p::placeOnnxEnglish(g2p, "plain");
        env.serveFolder(kokoro, g2p);
        env.hub().addFile(kokoro, "us_lexicon_cache.json",
                          {R"({"lower": {"ab": ["a", "b"], "water": ["w", "ˈ", "ɔ", "ɾ", "ə", "ɹ"],
                                          "walk": ["w", "ˈ", "ɔ", "k"]}, "caseSensitive": {}})"});
        env.start();
        manager.emplace(corvenna::PlinsetVariant::int8, env.temp() / "models", neural::ComputeUnits::cpuOnly);
        manager->initialize();
    }
};

PlinsetBench& plinset() {
    static PlinsetBench made;
    return made;
}

// Sentences of the lexicon's words, about `characters` long.
std::string plinsetText(std::size_t characters) {
    std::string text;
    for (int i = 0; text.size() < characters; ++i)
        text += i % 3 == 2 ? "Walk ab water water walk, ab water. " : "Water walk ab, water ab walk. ";
    return text;
}

// About one sentence (time to first audio), and ten sentences.
void PlinsetSynthesis(benchmark::State& state) {
    auto& bench = plinset();
    const std::string text = plinsetText(static_cast<std::size_t>(state.range(0)));
    bench.manager->synthesize("Water ab walk.", 1.0f, 1); // warm
    timeSyntheses(state, corvenna::PlinsetManager::sampleRate,
                  [&] { return bench.manager->synthesize(text, 1.0f, 42); });
}
BENCHMARK(PlinsetSynthesis)
    ->Arg(30)
    ->Arg(330)
    ->ArgName("characters")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One chunk of 510 phonemes (about 1,500 frames), without the front end.
void PlinsetLongChunk(benchmark::State& state) {
    auto& bench = plinset();
    std::string phonemes;
    while (phonemes.size() < 600)
        phonemes += "wˈɔɾəɹ ab. ";
    timeSyntheses(state, corvenna::PlinsetManager::sampleRate,
                  [&] { return bench.manager->synthesizePhonemes(phonemes, 1.0f, 42); });
}
BENCHMARK(PlinsetLongChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlinsetLongTextMemory(benchmark::State& state) {
    auto& bench = plinset();
    const std::string text = plinsetText(static_cast<std::size_t>(state.range(0)));
    bench.manager->synthesize("Water ab walk.", 1.0f, 1);
    for (auto _ : state) {
        bench_support::PeakMemory memory;
        const auto before = bench_support::rssAnonKilobytes();
        const auto samples = bench.manager->synthesize(text, 1.0f, 42);
        const double kept = megabytes(bench_support::rssAnonKilobytes() - before);
        const double output = samplesMB(samples.size());
        state.counters["output_MB"] = output;
        state.counters["kept_beyond_output_MB"] = kept - output;
        state.counters["peak_beyond_output_MB"] = memory.beyondStartMB() - output;
    }
}
BENCHMARK(PlinsetLongTextMemory)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgName("characters")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
