// The model runtime's hot paths at engine sizes: half-precision rows, copies between padded and dense
// layouts, greedy argmax over a recogniser's logits, and the overhead of one scripted prediction.
#include "engine/foundation/logits_argmax.h"
#include "platform/neural/model.h"
#include "platform/neural/scripted_backend.h"
#include "platform/paths.h"
#include "platform/uuid.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <random>
#include <vector>

namespace {

using namespace platform::neural;

std::vector<float> noise(std::size_t n) {
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 4.0f);
    std::vector<float> values(n);
    for (auto& value : values)
        value = normal(random);
    return values;
}

void FloatRowToHalf(benchmark::State& state) {
    const auto values = noise(static_cast<std::size_t>(state.range(0)));
    std::vector<Half> out(values.size());
    for (auto _ : state) {
        toHalf(values, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(FloatRowToHalf)->Arg(1 << 20);

void HalfRowToFloat(benchmark::State& state) {
    const auto values = noise(static_cast<std::size_t>(state.range(0)));
    std::vector<Half> halves(values.size());
    toHalf(values, halves);
    std::vector<float> out(values.size());
    for (auto _ : state) {
        toFloat(halves, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(HalfRowToFloat)->Arg(1 << 20);

// A mel spectrogram [1, 80, 3001] copied from a padded float32 layout into a dense float16 one.
void PaddedFloatToDenseHalf(benchmark::State& state) {
    const auto source = MultiArray::make({1, 80, 3001}, ElementType::Float32, {.rowMultiple = 16});
    fill(*source, 0.25);
    const auto destination = MultiArray::make({1, 80, 3001}, ElementType::Float16);
    for (auto _ : state) {
        copyElements(*source, *destination);
        benchmark::DoNotOptimize(destination->rawData());
    }
    state.SetItemsProcessed(state.iterations() * source->count());
}
BENCHMARK(PaddedFloatToDenseHalf);

// Ten seconds of frames over a 1025-token vocabulary in half precision.
void ArgmaxHalfLogits(benchmark::State& state) {
    const auto logits = MultiArray::make({1, 125, 1025}, ElementType::Float16, {.rowMultiple = 16});
    const auto values = noise(static_cast<std::size_t>(logits->count()));
    for (std::int64_t i = 0; i < logits->count(); ++i)
        logits->setValue(i, values[static_cast<std::size_t>(i)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(corvenna::LogitsArgmax::argmaxPerFrame(*logits, 125));
    state.SetItemsProcessed(state.iterations() * logits->count());
}
BENCHMARK(ArgmaxHalfLogits);

// A decoder step: two state tensors in, the same two written back through output backings.
void ScriptedPredictionWithBackings(benchmark::State& state) {
    ModelDescription description;
    description.inputs = {FeatureDescription::multiArray("h_in", {2, 1, 640}, ElementType::Float32)};
    description.outputs = {FeatureDescription::multiArray("h_out", {2, 1, 640}, ElementType::Float32)};
    ScriptedModel scripted = ScriptedModel::single(description, [](const FeatureProvider& in, State*) {
        return FeatureMap{{"h_out", in.multiArray("h_in")}};
    });
    scripted.recordsInputValues = false;
    const auto registration = registerScriptedModel("bench-decoder", std::move(scripted));
    const auto folder =
        platform::paths::temporaryFolder() / ("neural-bench-" + platform::Uuid::random().string());
    writeScriptedModelFolder(folder / "Decoder.mlmodelc", registration.name());
    const auto model = Model::load(folder / "Decoder.mlmodelc");
    std::filesystem::remove_all(folder);

    const auto hidden = MultiArray::make({2, 1, 640}, ElementType::Float32);
    const auto backing = MultiArray::make({2, 1, 640}, ElementType::Float32);
    PredictionOptions options;
    options.outputBackings["h_out"] = backing;
    const DictionaryFeatureProvider input({{"h_in", hidden}});
    for (auto _ : state)
        benchmark::DoNotOptimize(model->prediction(input, options));
}
BENCHMARK(ScriptedPredictionWithBackings);

} // namespace
