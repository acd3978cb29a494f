// Meetings: the caption latency of a warm on-device translation session and its start, and labelling 1,000
// transcript segments with 1,000 speaker turns.
#include "app/meetings/speaker_transcript_alignment.h"
#include "platform/apertium_translation.h"

#include <benchmark/benchmark.h>

namespace {

std::string caption() {
    std::string text;
    while (text.size() < 480)
        text += "we will send the quarterly report to the finance team tomorrow morning ";
    return text.substr(0, 480);
}

// A 480-character caption through a session that is already running (goal: median under 50 ms).
void BM_WarmCaptionTranslation(benchmark::State& state) {
    platform::ApertiumTranslation translation;
    const auto session = translation.open("en", "es");
    session->translate("Ready.");
    const std::string text = caption();
    for (auto _ : state)
        benchmark::DoNotOptimize(session->translate(text));
}
BENCHMARK(BM_WarmCaptionTranslation)->Unit(benchmark::kMillisecond);

// Opening a session and translating its first text (goal: under 2 s).
void BM_TranslationSessionStart(benchmark::State& state) {
    platform::ApertiumTranslation translation;
    for (auto _ : state) {
        const auto session = translation.open("en", "es");
        benchmark::DoNotOptimize(session->translate("Ready."));
    }
}
BENCHMARK(BM_TranslationSessionStart)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AnnotateThousandSegmentsWithThousandTurns(benchmark::State& state) {
    vellorquin::TranscriptionResult result;
    std::vector<vellorquin::SpeakerTimeRange> turns;
    for (int i = 0; i < 1000; ++i) {
        result.segments.push_back({i * 3.0, i * 3.0 + 3.0, "words", std::nullopt});
        turns.push_back({i * 3.0 + 0.5, i * 3.0 + 3.5, "S" + std::to_string(i % 4 + 1)});
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(vellorquin::SpeakerTranscriptAlignment::annotate(result, turns));
}
BENCHMARK(BM_AnnotateThousandSegmentsWithThousandTurns)->Unit(benchmark::kMillisecond);

} // namespace
