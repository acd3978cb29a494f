// Custom vocabulary boosting at the sizes a long recording brings: the CTC prefix beam search over 1 and 10
// minutes of a 1,025-column model (with and without a 1,000-word language model), spotting 100 terms in an
// hour of posteriors, the term index against a linear scan, and the rescoring of one 15-s window.
#include "bench/bench_support.h"
#include "engine/asr/vocabulary/bk_tree.h"
#include "engine/asr/vocabulary/ctc_beam_search.h"
#include "engine/asr/vocabulary/ctc_dp_algorithm.h"
#include "engine/asr/vocabulary/vocabulary_rescorer.h"
#include "platform/unicode.h"
#include "testing/tiny_ctc.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <random>

namespace {

using namespace corvenna;

constexpr std::size_t kColumns = 1025; // 1,024 pieces and the blank
constexpr std::int64_t kBlank = 1024;
constexpr double kFrameSeconds = 0.08;

// Pieces "▁w<i>" (a word start) for even ids, "x<i>" for odd ones.
const CtcVocabulary& vocabulary() {
    static const CtcVocabulary pieces = [] {
        CtcVocabulary made;
        for (std::int64_t id = 0; id < kBlank; ++id)
            made[id] = (id % 2 == 0 ? "\u2581w" : "x") + std::to_string(id);
        return made;
    }();
    return pieces;
}

// Frames like a real CTC head: mostly a confident blank, every few frames a confident piece with some mass on
// a few rivals; every row sums to one.
CtcLogProbMatrix posteriors(std::size_t frames, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> piece(0, kBlank - 1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    CtcLogProbMatrix matrix(frames, std::vector<float>(kColumns));
    for (auto& row : matrix) {
        const float floor = 1e-6f;
        std::vector<float> p(kColumns, floor);
        const bool speech = unit(random) < 0.3f;
        const auto winner =
            speech ? static_cast<std::size_t>(piece(random)) : static_cast<std::size_t>(kBlank);
        p[winner] = 0.7f + 0.2f * unit(random);
        for (int rival = 0; rival < 4; ++rival)
            p[static_cast<std::size_t>(piece(random))] += 0.05f * unit(random);
        p[static_cast<std::size_t>(kBlank)] += 0.05f;
        float sum = 0;
        for (const float value : p)
            sum += value;
        for (std::size_t v = 0; v < kColumns; ++v)
            row[v] = std::log(p[v] / sum);
    }
    return matrix;
}

// 1,000 words "w<id>x<id+1>" with unigrams and a few bigrams each.
const ARPALanguageModel& languageModel() {
    static const ARPALanguageModel model = [] {
        ARPALanguageModel made;
        std::mt19937 random(3);
        std::uniform_real_distribution<float> logProb(-6.0f, -1.0f);
        std::vector<std::string> words;
        for (std::int64_t id = 0; id < 2000; id += 2)
            words.push_back("w" + std::to_string(id) + "x" + std::to_string(id + 1));
        for (const auto& word : words)
            made.unigrams[word] = {logProb(random), logProb(random) / 4};
        for (std::size_t i = 0; i < words.size(); ++i) {
            for (int j = 1; j <= 3; ++j)
                made.bigrams[words[i]][words[(i + static_cast<std::size_t>(j) * 37) % words.size()]] = {
                    logProb(random) / 2, 0};
        }
        return made;
    }();
    return model;
}

// Lower-case letters, as custom terms and the words near them are written.
std::string randomWord(std::mt19937& random, std::size_t length) {
    static const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += letters[random() % letters.size()];
    return text;
}

void BeamSearch(benchmark::State& state) {
    const auto minutes = static_cast<std::size_t>(state.range(0));
    const auto beam = static_cast<int>(state.range(1));
    const bool withModel = state.range(2) != 0;
    const auto matrix =
        posteriors(static_cast<std::size_t>(static_cast<double>(minutes) * 60 / kFrameSeconds), 11);
    const CtcBeamSearchOptions options{
        .beamWidth = beam, .lmWeight = 0.5f, .wordBonus = 0.5f, .blankId = kBlank, .tokenCandidates = beam};
    const ARPALanguageModel* lm = withModel ? &languageModel() : nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(ctcBeamSearch(matrix, vocabulary(), lm, options));
    state.counters["framesPerSecond"] =
        benchmark::Counter(static_cast<double>(matrix.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
// Goals: beam 8 at least 5,000 frames/s, beam 16 at least 1,500; 10 minutes at least 0.8 times the 1-minute
// rate (work per frame must not grow with the prefix length).
BENCHMARK(BeamSearch)
    ->ArgsProduct({{1, 10}, {8, 16}, {0, 1}})
    ->ArgNames({"minutes", "beam", "lm"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 100 terms of 3 to 8 pieces over an hour of posteriors (45,000 frames). Goal: at most 3 s on one core, and
// less than 16 MB beyond the matrix.
void SpotHundredTermsInAnHour(benchmark::State& state) {
    const auto matrix = posteriors(45000, 5);
    std::mt19937 random(9);
    std::uniform_int_distribution<std::int64_t> piece(0, kBlank - 1);
    std::vector<std::vector<std::int64_t>> terms;
    for (int i = 0; i < 100; ++i) {
        std::vector<std::int64_t> tokens(3 + static_cast<std::size_t>(i % 6));
        for (auto& token : tokens)
            token = piece(random);
        terms.push_back(std::move(tokens));
    }
    double beyondMatrixMB = 0;
    for (auto _ : state) {
        bench_support::PeakMemory memory;
        std::size_t found = 0;
        for (const auto& tokens : terms)
            found += CtcDPAlgorithm::ctcWordSpotMultiple(matrix, tokens, -15.0f, true, kBlank).size();
        benchmark::DoNotOptimize(found);
        beyondMatrixMB = std::max(beyondMatrixMB, memory.beyondStartMB());
    }
    state.counters["beyondMatrixMB"] = beyondMatrixMB;
}
BENCHMARK(SpotHundredTermsInAnHour)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// 10,000 terms; 200 queries near them. Goal: the index at least 5, 1.4 and 0.9 times as fast as a linear scan
// for radius 1, 2 and 3.
void TermIndexAgainstLinearScan(benchmark::State& state) {
    const auto radius = state.range(0);
    std::mt19937 random(17);
    const auto word = [&](std::size_t length) { return randomWord(random, length); };
    std::vector<CustomVocabularyTerm> terms;
    for (int i = 0; i < 10000; ++i)
        terms.emplace_back(word(4 + random() % 9));
    const BKTree tree(terms);
    // The scan compares characters interned once, as the index does.
    CharacterInterner interner;
    std::vector<std::vector<int>> termCharacters;
    for (const auto& term : terms)
        termCharacters.push_back(interner.intern(term.textLowercased));
    std::vector<std::string> queries;
    for (int i = 0; i < 200; ++i) {
        std::string query = terms[random() % terms.size()].textLowercased;
        query[random() % query.size()] = randomWord(random, 1)[0];
        queries.push_back(query);
    }
    double treeSeconds = 0;
    double scanSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t found = 0;
        for (const auto& query : queries)
            found += tree.search(query, radius).size();
        const auto middle = std::chrono::steady_clock::now();
        for (const auto& query : queries) {
            const auto lowered = platform::unicode::lowercased(query);
            for (const auto& term : terms) {
                if (static_cast<std::int64_t>(
                        StringUtils::levenshteinDistance(lowered, term.textLowercased)) <= radius)
                    ++found;
            }
        }
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(found);
        treeSeconds += std::chrono::duration<double>(middle - start).count();
        scanSeconds += std::chrono::duration<double>(end - middle).count();
    }
    state.counters["indexSpeedup"] = scanSeconds / treeSeconds;
}
BENCHMARK(TermIndexAgainstLinearScan)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->ArgName("radius")
    ->Unit(benchmark::kMillisecond);

// One 15-s window of 40 words against 1,000 terms, on the tiny CTC set's tokenizer and a matrix of its width.
// Goal: at most 250 ms.
void RescoreWindowWithThousandTerms(benchmark::State& state) {
    std::mt19937 random(23);
    const auto word = [&](std::size_t length) { return randomWord(random, length); };
    const auto tokenizer = testing_support::tinyCtcTokenizer();
    CustomVocabularyContext vocabulary;
    for (int i = 0; i < 1000; ++i) {
        std::string text = word(5 + random() % 6);
        if (i % 5 == 0)
            text += " " + word(4 + random() % 4);
        vocabulary.terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, tokenizer.encode(text));
    }
    std::vector<TokenTiming> timings;
    std::string transcript;
    for (int i = 0; i < 40; ++i) {
        const std::string text = i % 4 == 0 ? vocabulary.terms[random() % 1000].textLowercased.substr(0, 5)
                                            : word(2 + random() % 6);
        transcript += (i ? " " : "") + text;
        timings.push_back({"\u2581" + text, 0, i * 0.37, i * 0.37 + 0.3, 0.9f});
    }
    testing_support::CtcEvidence evidence(188);
    const VocabularyRescorer rescorer(CtcKeywordSpotter(testing_support::tinyCtc(), 64), vocabulary,
                                      tokenizer, {});
    for (auto _ : state)
        benchmark::DoNotOptimize(
            rescorer.ctcTokenRescore(transcript, timings, evidence.matrix(), 15.0 / 188, 4.5f, 0.5, 0.55f));
}
BENCHMARK(RescoreWindowWithThousandTerms)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
