// The Chatterbox engines' own work, on the tiny echo sets of testing/onnx_models/chatterbox.py (whose models
// do next to nothing, so the times are the engine's: embeddings, cache hand-over, guidance, monitor,
// sampling, noise and the audio's trimming):
//   Sampler*          draws per second at the defaults with a 1,000-token history (goal: 10,000; Nano 5,000)
//   TextTooLong       100,000 characters refused before any model call (goal: under 1 s)
//   *Synthesis        one call by stage: prefill_ms, decode_ms_per_token, flow_ms, vocoder_ms; rss_mb_delta
//                     after the call (goal: flat from call 5 to 50)
// Real-width weights (30 × 1024 decoder layers) are not written yet; the model time they add comes on top.
#include "bench_support.h"
#include "engine/foundation/app_logger.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_synthesizer.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_token_sampler.h"
#include "engine/synthesis/chatterbox/chatterbox_synthesizer.h"
#include "engine/synthesis/chatterbox/chatterbox_token_sampler.h"
#include "testing/tiny_chatterbox.h"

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

} // namespace
