// The European synthesis text front ends at the sizes a long text brings: English prose over a large lexicon,
// a word of 50,000 possessives, lexicon loading, French and Spanish prose, and SSML of a megabyte. Each
// benchmark reports its rate and the peak heap it took beyond its input (counted through operator new and
// ICU's allocator), one thread.
#include "bench/bench_support.h"
#include "engine/synthesis/frontend/european/english_text_normalizer.h"
#include "engine/synthesis/frontend/european/french_g2p.h"
#include "engine/synthesis/frontend/european/g2p_model.h"
#include "engine/synthesis/frontend/european/kokoro_ane_english_phonemizer.h"
#include "engine/synthesis/frontend/european/kokoro_ane_lexicon.h"
#include "engine/synthesis/frontend/european/lexicon_asset_cache.h"
#include "engine/synthesis/frontend/european/romance_number_normalizer.h"
#include "engine/synthesis/frontend/european/spanish_g2p.h"
#include "engine/synthesis/frontend/european/ssml_processor.h"
#include "platform/neural/model.h"
#include "testing/tiny_g2p_models.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <new>
#include <random>
#include <string>
#include <unicode/uclean.h>
#include <vector>

namespace heap {

std::atomic<std::int64_t> current{0};
std::atomic<std::int64_t> peak{0};

void add(void* block) {
    const auto size = static_cast<std::int64_t>(malloc_usable_size(block));
    const std::int64_t now = current.fetch_add(size) + size;
    std::int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

void remove(void* block) {
    current.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)));
}

void* allocate(std::size_t size, std::size_t alignment = 0) {
    void* block = alignment > alignof(std::max_align_t)
                      ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                      : std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    add(block);
    return block;
}

void release(void* block) {
    if (block == nullptr)
        return;
    remove(block);
    std::free(block);
}

// ICU's allocations, counted the same way.
const void* icuAllocate(const void*, size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block)
        add(block);
    return block;
}
void* icuReallocate(const void*, void* block, size_t size) {
    if (block)
        remove(block);
    void* moved = std::realloc(block, size);
    if (moved)
        add(moved);
    else if (block)
        add(block);
    return moved;
}
void icuFree(const void*, void* block) {
    if (block)
        remove(block);
    std::free(block);
}

const bool icuCounted = [] {
    UErrorCode status = U_ZERO_ERROR;
    u_setMemoryFunctions(nullptr, reinterpret_cast<UMemAllocFn*>(icuAllocate), icuReallocate, icuFree,
                         &status);
    return U_SUCCESS(status);
}();

// The peak heap, in megabytes, taken by one run of `work` beyond what was in use before it.
template <class Work> double peakMegabytes(Work&& work) {
    const std::int64_t before = current.load();
    peak.store(before);
    work();
    return static_cast<double>(peak.load() - before) / (1024.0 * 1024.0);
}

} // namespace heap

void* operator new(std::size_t size) {
    return heap::allocate(size);
}
void* operator new[](std::size_t size) {
    return heap::allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return heap::allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return heap::allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept {
    heap::release(block);
}
void operator delete[](void* block) noexcept {
    heap::release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    heap::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    heap::release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    heap::release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    heap::release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    heap::release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    heap::release(block);
}

namespace {

using namespace corvenna;

constexpr std::size_t kProseCharacters = 100'000;
constexpr std::size_t kLexiconWords = 100'000;

// A made-up word of letters for each index: "bakodi", "fenu" …
std::string madeUpWord(std::size_t index) {
    static const char* syllables[] = {"ba", "ko", "di", "fe", "nu", "ri", "sa", "to", "le", "mi", "po", "gu"};
    std::string word;
    std::size_t n = index + 12;
    while (n > 0) {
        word += syllables[n % 12];
        n /= 12;
    }
    return word;
}

std::vector<std::string> phonemesOf(const std::string& word) {
    std::vector<std::string> tokens;
    for (char c : word)
        tokens.emplace_back(1, c == 'a' ? 'A' : c);
    return tokens;
}

// The lexicon of the made-up words, plus the number words the normaliser writes and two letter names.
struct EnglishTables {
    PhonemeTokenTable words;
    PhonemeTokenTable caseSensitive;
};

const EnglishTables& englishTables() {
    static const EnglishTables tables = [] {
        EnglishTables out;
        out.words.reserve(kLexiconWords + 64);
        for (std::size_t i = 0; i < kLexiconWords; ++i) {
            const std::string word = madeUpWord(i);
            out.words.insert(word, phonemesOf(word));
        }
        for (const char* word :
             {"zero",    "one",       "two",      "three",    "four",    "five",     "six",      "seven",
              "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen", "fourteen", "fifteen",
              "sixteen", "seventeen", "eighteen", "nineteen", "twenty",  "thirty",   "forty",    "fifty",
              "sixty",   "seventy",   "eighty",   "ninety",   "hundred", "thousand", "point",    "first",
              "second",  "third",     "fourth",   "nineties", "tenth",   "cat"})
            out.words.insert(word, phonemesOf(word));
        out.caseSensitive.insert("A", {"ˈA"});
        out.caseSensitive.insert("I", {"ˈI"});
        return out;
    }();
    return tables;
}

// About kProseCharacters of sentences: lexicon words, numbers, years, ordinals, possessives, compounds and
// punctuation; `unknownShare` of the words are outside the lexicon.
std::string englishProse(double unknownShare, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, kLexiconWords - 1);
    std::uniform_real_distribution<double> chance(0, 1);
    std::string text;
    std::size_t inSentence = 0;
    while (text.size() < kProseCharacters) {
        const double roll = chance(random);
        std::string word;
        if (roll < unknownShare)
            word = "zq" + madeUpWord(pick(random));
        else if (roll < unknownShare + 0.01)
            word = std::to_string(1900 + random() % 120);
        else if (roll < unknownShare + 0.02)
            word = std::to_string(random() % 1000);
        else if (roll < unknownShare + 0.025)
            word = std::to_string(4 + random() % 16) + "th";
        else if (roll < unknownShare + 0.035)
            word = madeUpWord(pick(random)) + "'s";
        else if (roll < unknownShare + 0.04)
            word = madeUpWord(pick(random)) + "-" + madeUpWord(pick(random));
        else
            word = madeUpWord(pick(random));
        if (inSentence == 0 && !word.empty() && word[0] >= 'a' && word[0] <= 'z')
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
        text += word;
        ++inSentence;
        if (inSentence > 12 && chance(random) < 0.2) {
            text += ". ";
            inSentence = 0;
        } else {
            text += chance(random) < 0.08 ? ", " : " ";
        }
    }
    return text;
}

KokoroAneEnglishPhonemizer englishPhonemizer() {
    return KokoroAneEnglishPhonemizer(englishTables().words, englishTables().caseSensitive, {},
                                      {",", ".", "!", "?"});
}

void EnglishProseNormalizedAndPhonemized(benchmark::State& state) {
    const auto phonemizer = englishPhonemizer();
    const std::string text = englishProse(0.0, 7);
    const KokoroAneEnglishPhonemizer::Fallback none = [](const std::string&) {
        return std::optional<std::vector<std::string>>();
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(phonemizer.phonemize(EnglishTextNormalizer::normalize(text), none));
    state.counters["chars_per_second"] = benchmark::Counter(
        static_cast<double>(text.size()) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_heap_MB"] = heap::peakMegabytes([&] {
        benchmark::DoNotOptimize(phonemizer.phonemize(EnglishTextNormalizer::normalize(text), none));
    });
}
BENCHMARK(EnglishProseNormalizedAndPhonemized)->Unit(benchmark::kMillisecond);

// Runs one word through the tiny ONNX pair the way G2PModel does (encoder once, then the decoder on the whole
// prefix at each step until the end id), to time the predictions alone.
double predictionSeconds(const platform::neural::Model& encoder, const platform::neural::Model& decoder,
                         const std::string& key) {
    namespace neural = platform::neural;
    std::vector<std::int32_t> ids{1};
    for (char c : key)
        ids.push_back(c >= 'a' && c <= 'z' ? 4 + (c - 'a') : (c == '\'' ? 30 : 3));
    ids.push_back(2);
    auto row = [](const std::vector<std::int32_t>& values) {
        auto array = neural::MultiArray::make({1, static_cast<std::int64_t>(values.size())},
                                              neural::ElementType::Int32);
        std::copy(values.begin(), values.end(), array->data<std::int32_t>());
        return array;
    };
    const auto inputIds = row(ids);
    const double start = bench_support::threadSeconds();
    const auto hidden = encoder.prediction(neural::DictionaryFeatureProvider({{"input_ids", inputIds}}))
                            .multiArray("encoder_hidden_states");
    double seconds = bench_support::threadSeconds() - start;
    std::vector<std::int32_t> decoded{1};
    for (std::size_t step = 1; step < ids.size() && step <= 64; ++step) {
        const auto length = static_cast<std::int64_t>(decoded.size());
        std::vector<std::int32_t> positions(decoded.size());
        for (std::size_t i = 0; i < positions.size(); ++i)
            positions[i] = static_cast<std::int32_t>(i + 2);
        auto mask = neural::MultiArray::make({1, length, length}, neural::ElementType::Float32);
        for (std::int64_t i = 0; i < length; ++i) {
            for (std::int64_t j = 0; j < length; ++j)
                mask->data<float>()[i * length + j] = i < j ? -10000.0f : 0.0f;
        }
        const neural::DictionaryFeatureProvider input({{"decoder_input_ids", row(decoded)},
                                                       {"position_ids", row(positions)},
                                                       {"causal_mask", mask},
                                                       {"encoder_hidden_states", hidden}});
        const double before = bench_support::threadSeconds();
        benchmark::DoNotOptimize(decoder.prediction(input).multiArray("logits"));
        seconds += bench_support::threadSeconds() - before;
        decoded.push_back(ids[step]);
    }
    return seconds;
}

// 2 % of the words are outside the lexicon and go to the tiny English model on ONNX Runtime. Reports the
// rate, the share of the model's processor time spent in its predictions (the same predictions run directly)
// and the processor time of one prediction (nearly all of them decoder steps). Run it on one processor
// (taskset -c 0) so that the runtime computes on the calling thread.
void EnglishProseWithUnknownWordsThroughTheModel(benchmark::State& state) {
    bench_support::BenchFolder folder;
    testing_support::tiny_g2p::placeOnnxEnglish(folder.path(), "plain");
    G2PModel model(folder.path());
    model.loadIfNeeded();
    const auto phonemizer = englishPhonemizer();
    const std::string text = englishProse(0.02, 17);
    std::vector<std::string> keys;
    const KokoroAneEnglishPhonemizer::Fallback fallback = [&](const std::string& key) {
        keys.push_back(key);
        return model.phonemize(key);
    };
    for (auto _ : state) {
        keys.clear();
        benchmark::DoNotOptimize(phonemizer.phonemize(EnglishTextNormalizer::normalize(text), fallback));
    }
    state.counters["chars_per_second"] = benchmark::Counter(
        static_cast<double>(text.size()) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["unknown_words"] = static_cast<double>(keys.size());

    // Each word through G2PModel and then through the bare predictions, alternately, so that both meet the
    // same load.
    const auto encoder = platform::neural::Model::load(
        folder / "G2PEncoder.mlmodelc", {.computeUnits = platform::neural::ComputeUnits::cpuOnly});
    const auto decoder = platform::neural::Model::load(
        folder / "G2PDecoder.mlmodelc", {.computeUnits = platform::neural::ComputeUnits::cpuOnly});
    double modelSeconds = 0;
    double predictions = 0;
    std::size_t steps = 0;
    for (int round = 0; round < 5; ++round) {
        for (const auto& key : keys) {
            const double start = bench_support::threadSeconds();
            benchmark::DoNotOptimize(model.phonemize(key));
            modelSeconds += bench_support::threadSeconds() - start;
            predictions += predictionSeconds(*encoder, *decoder, key);
            steps += std::min<std::size_t>(key.size() + 1, 64);
        }
    }
    state.counters["share_in_predictions"] = predictions / modelSeconds;
    state.counters["us_per_prediction"] = 1e6 * predictions / static_cast<double>(steps + 5 * keys.size());
}
BENCHMARK(EnglishProseWithUnknownWordsThroughTheModel)->Unit(benchmark::kMillisecond);

void EnglishWordOf50000Possessives(benchmark::State& state) {
    const auto phonemizer = englishPhonemizer();
    std::string word = "cat";
    while (word.size() < kProseCharacters)
        word += "'s";
    const KokoroAneEnglishPhonemizer::Fallback none = [](const std::string&) {
        return std::optional<std::vector<std::string>>();
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(phonemizer.phonemize(word, none));
    state.counters["chars_per_second"] = benchmark::Counter(
        static_cast<double>(word.size()) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_heap_MB"] =
        heap::peakMegabytes([&] { benchmark::DoNotOptimize(phonemizer.phonemize(word, none)); });
}
BENCHMARK(EnglishWordOf50000Possessives)->Unit(benchmark::kMillisecond);

void LoadEnglishLexiconOf100000Entries(benchmark::State& state) {
    bench_support::BenchFolder folder;
    {
        std::ofstream out(folder / "us_lexicon_cache.json");
        out << "{\"lower\": {";
        for (std::size_t i = 0; i < kLexiconWords; ++i) {
            const std::string word = madeUpWord(i);
            out << (i ? ", " : "") << "\"" << word << "\": [";
            const auto tokens = phonemesOf(word);
            for (std::size_t t = 0; t < tokens.size(); ++t)
                out << (t ? ", " : "") << "\"" << tokens[t] << "\"";
            out << "]";
        }
        out << "}, \"caseSensitive\": {\"A\": [\"A\"]}}";
    }
    CanonicalTextSet allowed;
    for (char c = 'A'; c <= 'z'; ++c)
        allowed.insert(std::string(1, c));
    for (auto _ : state) {
        LexiconAssetCache cache;
        cache.ensureLoaded(folder.path(), allowed);
        benchmark::DoNotOptimize(cache.isLoaded());
    }
    state.counters["entries_per_second"] = benchmark::Counter(
        static_cast<double>(kLexiconWords) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(LoadEnglishLexiconOf100000Entries)->Unit(benchmark::kMillisecond);

// Romance prose: lexicon words, numbers and punctuation.
std::string romanceProse(const std::vector<std::string>& words, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < kProseCharacters) {
        text += words[random() % words.size()];
        if (random() % 25 == 0)
            text += " " + std::to_string(random() % 10000);
        text += random() % 10 == 0 ? ". " : " ";
    }
    return text;
}

void FrenchProse(benchmark::State& state) {
    const std::vector<std::string> words{"le",    "chat",    "noir", "mange",   "les",     "amis",
                                         "de",    "l'homme", "avec", "très",    "petit",   "trop",
                                         "aimé",  "chien",   "et",   "dis-moi", "jusqu'à", "grand",
                                         "vingt", "mille",   "deux", "cents",   "six",     "trois"};
    KokoroAneLexicon lexicon;
    for (const auto& word : words)
        lexicon.lower.insert(word, word);
    for (const char* word :
         {"homme", "à", "dis", "moi", "quatre-vingt", "cent", "un", "sept", "huit", "neuf"})
        lexicon.lower.insert(word, word);
    FrenchG2P g2p(lexicon, [](const std::string&) { return std::optional<std::string>(); });
    const std::string text = romanceProse(words, 11);
    for (auto _ : state) {
        benchmark::DoNotOptimize(g2p.phonemize(
            RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::french)));
    }
    state.counters["chars_per_second"] = benchmark::Counter(
        static_cast<double>(text.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(FrenchProse)->Unit(benchmark::kMillisecond);

void SpanishProse(benchmark::State& state) {
    const std::vector<std::string> words{
        "el",     "tren",   "de",       "Madrid", "ciudad",   "antigua",     "para", "ellos", "un",
        "beso",   "gato",   "España",   "y",      "Francia",  "hola",        "¿qué", "tal?",  "cuento",
        "tienda", "guerra", "pingüino", "llave",  "prohibir", "rápidamente", "BBC"};
    const std::string text = romanceProse(words, 13);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SpanishG2P::phonemize(
            RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::spanish),
            KokoroAneLexicon::empty()));
    }
    state.counters["chars_per_second"] = benchmark::Counter(
        static_cast<double>(text.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(SpanishProse)->Unit(benchmark::kMillisecond);

constexpr std::size_t kMegabyte = 1 << 20;

std::string repeatedTo(std::string_view piece, std::size_t size) {
    std::string out;
    out.reserve(size + piece.size());
    while (out.size() < size)
        out += piece;
    return out;
}

std::string ssmlInput(int kind) {
    switch (kind) {
    case 0: // ordinary markup: a sentence of plain text around each of three elements
        return repeatedTo(
            "Say <phoneme alphabet='ipa' ph='t\u0259 me\u026a to\u028a'>tomato</phoneme> at "
            "<say-as interpret-as='cardinal'>1234</say-as> on the <sub alias='World Wide Web'>WWW"
            "</sub> and <speak>more</speak> text &amp; words. ",
            kMegabyte);
    case 1:
        return repeatedTo("<phoneme a", kMegabyte);
    case 2:
        return repeatedTo("<sub alias='x'>y</sub>", kMegabyte);
    default:
        return "<phoneme ph='" + repeatedTo("\u0259", kMegabyte / 2) + "'>word</phoneme>";
    }
}

void Ssml(benchmark::State& state) {
    const std::string text = ssmlInput(static_cast<int>(state.range(0)));
    std::size_t overrides = 0;
    for (auto _ : state) {
        const auto result = SSMLProcessor::process(text);
        overrides = result.phoneticOverrides.size();
        benchmark::DoNotOptimize(result.text.data());
    }
    state.counters["overrides"] = static_cast<double>(overrides);
    state.counters["MB_per_second"] = benchmark::Counter(
        static_cast<double>(text.size()) * state.iterations() / kMegabyte, benchmark::Counter::kIsRate);
    state.counters["peak_heap_MB"] =
        heap::peakMegabytes([&] { benchmark::DoNotOptimize(SSMLProcessor::process(text)); });
}
BENCHMARK(Ssml)
    ->ArgName("ordinary_unclosed_tiny_longph")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
