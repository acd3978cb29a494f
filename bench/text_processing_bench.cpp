// Text utilities at the sizes the application meets: a large custom vocabulary over a long meeting
// transcript, and correction learning at its word limit.
#include "app/library/correction_learning.h"
#include "app/library/text_processing.h"

#include <benchmark/benchmark.h>
#include <random>
#include <string>
#include <vector>

namespace {

using vellorquin::VocabularyEntry;

const std::vector<std::string>& commonWords() {
    static const std::vector<std::string> words = {
        "the",  "meeting", "we",      "discussed", "roadmap",  "and",  "budget", "for",   "next", "quarter",
        "open", "ai",      "release", "customer",  "feedback", "will", "ship",   "today", "team", "review",
        "a",    "of",      "to",      "in",        "is",       "that", "it",     "on",    "with", "as"};
    return words;
}

// 500 entries: one- to three-word made-up terms, some of which occur in the transcript.
std::vector<VocabularyEntry> vocabulary() {
    std::vector<VocabularyEntry> entries;
    for (int i = 0; i < 500; ++i) {
        std::string phrase = "term" + std::to_string(i);
        if (i % 3 == 1)
            phrase += " alpha";
        if (i % 3 == 2)
            phrase += " beta gamma";
        entries.push_back({platform::Uuid::random(), phrase, "Term" + std::to_string(i)});
    }
    entries.push_back({platform::Uuid::random(), "open ai", "OpenAI"});
    return entries;
}

// A transcript of the given number of words; about one word in 25 is a vocabulary phrase.
std::string transcript(int wordCount) {
    std::mt19937 random(42);
    std::string text;
    const auto& words = commonWords();
    for (int i = 0; i < wordCount; ++i) {
        if (i)
            text += (i % 17 == 0) ? ". " : " ";
        if (random() % 25 == 0) {
            text += "term" + std::to_string(random() % 500);
        } else {
            text += words[random() % words.size()];
        }
    }
    return text;
}

void BM_ReplaceVocabulary500EntriesOver5000Words(benchmark::State& state) {
    const auto entries = vocabulary();
    const std::string text = transcript(5000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vellorquin::TextProcessing::replaceVocabulary(text, entries));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReplaceVocabulary500EntriesOver5000Words)->Unit(benchmark::kMillisecond);

// The accuracy lab recomputes the rate on every keystroke: 2,000 words a side must stay within one frame
// (16 ms on one core). One word in about eleven differs.
void BM_WordErrorRate(benchmark::State& state) {
    const std::string reference = transcript(static_cast<int>(state.range(0)));
    std::string hypothesis = reference;
    for (std::size_t i = 0; i < hypothesis.size(); i += 97)
        hypothesis[i] = 'x';
    for (auto _ : state) {
        benchmark::DoNotOptimize(vellorquin::TextProcessing::wordErrorRate(reference, hypothesis));
    }
}
BENCHMARK(BM_WordErrorRate)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_CorrectionSuggestionsAt500Words(benchmark::State& state) {
    const std::string original = transcript(500);
    std::string edited = original;
    for (std::size_t at = edited.find("open"); at != std::string::npos; at = edited.find("open", at + 6)) {
        edited.replace(at, 4, "Open");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(vellorquin::CorrectionLearning::suggestions(original, edited, original));
    }
}
BENCHMARK(BM_CorrectionSuggestionsAt500Words)->Unit(benchmark::kMillisecond);

} // namespace
