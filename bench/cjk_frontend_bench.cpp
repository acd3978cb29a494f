// Speed and memory of the Japanese and Mandarin front ends on the real-size sets made from mecab-ipadic and
// python3-jieba: characters per second on 100,000-character texts of seeded dictionary words, punctuation,
// digits and Latin, and on long runs of one script; load time and anonymous memory of the tables.
#include "engine/synthesis/frontend/cjk/japanese_g2p.h"
#include "engine/synthesis/frontend/cjk/japanese_tokenizer.h"
#include "engine/synthesis/frontend/cjk/mandarin_g2p.h"
#include "engine/synthesis/frontend/cjk/mandarin_g2pw_model.h"
#include "platform/neural/model.h"
#include "platform/unicode.h"
#include "testing/cjk_test_data.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tiny_g2pw_model.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <malloc.h>
#include <random>
#include <sstream>

namespace {

using namespace corvenna;
using testing_support::cjkTestData;

constexpr std::size_t textCharacters = 100'000;

// A field of /proc/self/status in KiB ("RssAnon", "VmHWM").
double statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":"))
            return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}

void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string repeated(std::string_view character, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += character;
    return out;
}

// Seeded dictionary words with punctuation, digits and Latin words between them, cut to `count` characters.
std::string mixedText(const std::vector<std::string>& words, const std::vector<std::string>& marks,
                      std::size_t count) {
    std::mt19937 random(1234);
    const std::vector<std::string> latin{"USB", "Kokoro", "OK", "Linux", "API"};
    std::string out;
    std::size_t characters = 0;
    while (characters < count) {
        std::string piece;
        const auto roll = random() % 20;
        if (roll < 15)
            piece = words[random() % words.size()];
        else if (roll < 17)
            piece = marks[random() % marks.size()];
        else if (roll < 19)
            piece = std::to_string(random() % 100'000);
        else
            piece = latin[random() % latin.size()];
        characters += platform::unicode::characterCount(piece);
        out += piece;
    }
    return std::string(platform::unicode::firstCharacters(out, count));
}

const std::vector<std::string>& japaneseWords() {
    static const std::vector<std::string> words = [] {
        std::ifstream in(cjkTestData("ipadic") / "ja_words.txt");
        std::vector<std::string> all;
        std::string line;
        while (std::getline(in, line))
            all.push_back(line);
        return all;
    }();
    return words;
}

const std::vector<std::string>& mandarinWords(const MandarinPinyinDict& dict) {
    static const std::vector<std::string> words = [&] {
        std::vector<std::string> all;
        dict.phrases().forEach(
            [&](std::string_view phrase, const PinyinReadings&) { all.emplace_back(phrase); });
        std::sort(all.begin(), all.end());
        return all;
    }();
    return words;
}

JapaneseG2P& japaneseG2P() {
    static JapaneseG2P g2p(cjkTestData("ipadic"));
    return g2p;
}

const JapaneseTokenizer& japaneseTokenizer() {
    static const JapaneseTokenizer tokenizer(
        std::make_shared<const JapaneseMecabDictionary>(cjkTestData("ipadic")));
    return tokenizer;
}

const MandarinPinyinDict& mandarinDict() {
    static const MandarinPinyinDict dict = MandarinPinyinDict::load(
        cjkTestData("jieba") / "pinyin_single.bin", cjkTestData("jieba") / "pinyin_phrases.bin");
    return dict;
}

const MandarinG2P& mandarinG2P() {
    static const MandarinG2P g2p(
        mandarinDict(),
        std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables::load(cjkTestData("jieba"))),
        nullptr);
    return g2p;
}

std::string japaneseText(const std::string& kind) {
    if (kind == "katakana")
        return repeated("カ", textCharacters);
    if (kind == "kanji")
        return repeated("漢", textCharacters);
    if (kind == "katakana-spaces")
        return repeated("カ", 15'000) + std::string(15'000, ' ');
    return mixedText(japaneseWords(), {"。", "、", "「", "」", "！", "？"}, textCharacters);
}

std::string mandarinText(const std::string& kind) {
    if (kind == "hanzi")
        return repeated("汉", textCharacters);
    return mixedText(mandarinWords(mandarinDict()), {"，", "。", "、", "！", "？", "；"}, textCharacters);
}

void countCharacters(benchmark::State& state, const std::string& text) {
    const auto characters = static_cast<double>(platform::unicode::characterCount(text));
    state.counters["chars/s"] =
        benchmark::Counter(characters * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void JapaneseTokenizerRate(benchmark::State& state, const std::string& kind) {
    const std::string text = japaneseText(kind);
    const JapaneseTokenizer& tokenizer = japaneseTokenizer();
    for (auto _ : state)
        benchmark::DoNotOptimize(tokenizer.tokenize(text));
    countCharacters(state, text);
}

void JapaneseG2PRate(benchmark::State& state, const std::string& kind) {
    const std::string text = japaneseText(kind);
    JapaneseG2P& g2p = japaneseG2P();
    for (auto _ : state)
        benchmark::DoNotOptimize(g2p.phonemize(text));
    countCharacters(state, text);
}

void MandarinG2PRate(benchmark::State& state, const std::string& kind) {
    const std::string text = mandarinText(kind);
    const MandarinG2P& g2p = mandarinG2P();
    for (auto _ : state)
        benchmark::DoNotOptimize(g2p.phonemize(text));
    countCharacters(state, text);
}

// The polyphone model on the tiny g2pW model on ONNX Runtime (testing/onnx_models/g2pw.py): the time of one
// pipeline call divided by its four targets.
void MandarinG2PWithModel(benchmark::State& state) {
    testing_support::TempDir temp;
    testing_support::ScopedEnv cache("XDG_CACHE_HOME", (temp / "cache").c_str());
    const MandarinPinyinDict dict(
        {}, {{U'行', {"xíng", "háng"}}, {U'了', {"le", "liǎo"}}, {U'走', {"zǒu"}}, {U'好', {"hǎo"}}});
    const MandarinG2P g2p(dict, nullptr,
                          std::make_shared<MandarinG2pwModel>(
                              platform::neural::Model::load(testing_support::onnxTestModel("g2pw.mlmodelc")),
                              MandarinBertTokenizer(testing_support::tinyG2pwVocabulary()),
                              MandarinPolyphoneCatalog(testing_support::kTinyG2pwCatalog),
                              testing_support::kTinyG2pwMaxLength));
    const std::string text = "行走了，行好了。"; // four targets: 行, 了, 行, 了
    constexpr double targets = 4;
    for (auto _ : state)
        benchmark::DoNotOptimize(g2p.phonemize(text));
    state.counters["time/target"] =
        benchmark::Counter(targets * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Load time and the anonymous memory that construction adds (the word list's own share measured apart).
void JapaneseLoad(benchmark::State& state) {
    const auto wordListText = [] {
        std::ifstream in(cjkTestData("ipadic") / "ja_words.txt");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    };
    for (auto _ : state) {
        malloc_trim(0);
        const double before = statusKiB("RssAnon");
        const auto start = std::chrono::steady_clock::now();
        auto g2p = std::make_unique<JapaneseG2P>(cjkTestData("ipadic"));
        g2p->phonemize("今日は良い天気です。");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        malloc_trim(0);
        const double withG2P = statusKiB("RssAnon");
        // The word list alone, built again while the phonemizer lives, so that no freed memory is reused.
        auto words = std::make_unique<CanonicalTextSet>(JapaneseG2P::parseWordList(wordListText()));
        malloc_trim(0);
        const double wordList = statusKiB("RssAnon") - withG2P;
        state.counters["load s"] = seconds;
        state.counters["anon MiB"] = (withG2P - before) / 1024;
        state.counters["word list MiB"] = wordList / 1024;
        state.counters["beyond word list MiB"] = (withG2P - before - wordList) / 1024;
    }
}

void MandarinLoad(benchmark::State& state) {
    const auto folder = cjkTestData("jieba");
    double fileBytes = 0;
    for (const char* file : {"pinyin_single.bin", "pinyin_phrases.bin", "jieba_hmm_start.bin",
                             "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"})
        fileBytes += static_cast<double>(std::filesystem::file_size(folder / file));
    for (auto _ : state) {
        malloc_trim(0);
        const double before = statusKiB("RssAnon");
        const auto start = std::chrono::steady_clock::now();
        auto dict = std::make_unique<MandarinPinyinDict>(
            MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin"));
        auto hmm = std::make_unique<MandarinJiebaHmmTables>(MandarinJiebaHmmTables::load(folder));
        state.counters["load s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double added = (statusKiB("RssAnon") - before) * 1024;
        state.counters["anon MiB"] = added / (1024 * 1024);
        state.counters["anon / file size"] = added / fileBytes;
    }
}

// The peak memory of one 100,000-character Japanese call.
void JapanesePeak(benchmark::State& state) {
    const std::string text = japaneseText("mixed");
    japaneseG2P().phonemize("今日");
    for (auto _ : state) {
        resetPeakMemory();
        const double before = statusKiB("VmRSS");
        benchmark::DoNotOptimize(japaneseG2P().phonemize(text));
        state.counters["peak growth MiB"] = (statusKiB("VmHWM") - before) / 1024;
    }
}

BENCHMARK(JapaneseLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(MandarinLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JapaneseTokenizerRate, mixed, std::string("mixed"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JapaneseTokenizerRate, katakana, std::string("katakana"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JapaneseTokenizerRate, kanji, std::string("kanji"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JapaneseTokenizerRate, katakanaThenSpaces, std::string("katakana-spaces"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JapaneseG2PRate, mixed, std::string("mixed"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JapaneseG2PRate, katakana, std::string("katakana"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JapaneseG2PRate, kanji, std::string("kanji"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(JapaneseG2PRate, katakanaThenSpaces, std::string("katakana-spaces"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MandarinG2PRate, mixed, std::string("mixed"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MandarinG2PRate, hanzi, std::string("hanzi"))->Unit(benchmark::kMillisecond);
BENCHMARK(MandarinG2PWithModel)->Unit(benchmark::kMillisecond);
BENCHMARK(JapanesePeak)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
