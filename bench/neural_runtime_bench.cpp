// The model runtime's hot paths at engine sizes: half-precision rows, copies between padded and dense
// layouts, greedy argmax over a recogniser's logits, the overhead of one scripted prediction, the overhead of
// the layer around ONNX Runtime (counter "ratio": a prediction through Model over the same Ort::Session::Run
// called directly, on a model whose compute is next to nothing; it should stay below 1.10), and Silero VAD on
// its real weights on one thread (counter "rtf", below 1 is faster than real time).
#include "bench/bench_support.h"
#include "engine/foundation/logits_argmax.h"
#include "platform/neural/model.h"
#include "platform/neural/onnx/onnx_program.h"
#include "platform/neural/onnx/onnx_runtime.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/test_models.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// A generated test model with one float input "x" and one output "y".
struct TinyModel {
    std::string name;
    std::vector<std::int64_t> shape;
};
// y = x + 1 on [1, 16]: the runtime's own cost of a run and nothing else.
const TinyModel addOne{"tiny", {1, 16}};
// Two dense layers of 64 with tanh on one row: a small recurrent step.
const TinyModel denseStep{"mlp", {1, 64}};

// The model run as an engine would with the runtime alone: its own session with the options the layer uses;
// each call wraps the caller's input array (its contents change from call to call) and takes the output the
// runtime allocates, with its shape.
class DirectRun {
public:
    explicit DirectRun(const TinyModel& model)
        : shape_(model.shape), values_(static_cast<std::size_t>(elementCount(model.shape)), 0.5f),
          session_(platform::neural::onnx::environment(),
                   (testing_support::onnxTestModel(model.name) / "model.onnx").c_str(),
                   platform::neural::onnx::sessionOptions(1)) {}

    float operator()() {
        const auto input =
            Ort::Value::CreateTensor<float>(platform::neural::onnx::cpuMemory(), values_.data(),
                                            values_.size(), shape_.data(), shape_.size());
        auto outputs = session_.Run(Ort::RunOptions{nullptr}, inputNames_, &input, 1, outputNames_, 1);
        benchmark::DoNotOptimize(outputs[0].GetTensorTypeAndShapeInfo().GetShape());
        return outputs[0].GetTensorData<float>()[0];
    }

private:
    std::vector<std::int64_t> shape_;
    std::vector<float> values_;
    const char* inputNames_[1] = {"x"};
    const char* outputNames_[1] = {"y"};
    Ort::Session session_;
};

// The same model and input through the layer.
class LayerPrediction {
public:
    explicit LayerPrediction(const TinyModel& model)
        : model_(Model::load(testing_support::onnxTestModel(model.name), {.threadCount = 1})),
          input_({{"x", MultiArray::make(model.shape, ElementType::Float32)}}) {
        fill(*input_.multiArray("x"), 0.5);
    }

    float operator()() { return model_->prediction(input_).multiArray("y")->data<float>()[0]; }

private:
    std::shared_ptr<Model> model_;
    DictionaryFeatureProvider input_;
};

void OnnxRunDirect(benchmark::State& state, const TinyModel& model) {
    DirectRun run(model);
    for (auto _ : state)
        benchmark::DoNotOptimize(run());
}
BENCHMARK_CAPTURE(OnnxRunDirect, tiny, addOne);
BENCHMARK_CAPTURE(OnnxRunDirect, mlp, denseStep);

void OnnxPredictionThroughModel(benchmark::State& state, const TinyModel& model) {
    LayerPrediction predict(model);
    for (auto _ : state)
        benchmark::DoNotOptimize(predict());
}
BENCHMARK_CAPTURE(OnnxPredictionThroughModel, tiny, addOne);
BENCHMARK_CAPTURE(OnnxPredictionThroughModel, mlp, denseStep);

// Batches of both, taking turns so that both see the same machine; "ratio" is the layer's processor time over
// the direct runs'.
void OnnxLayerOverheadRatio(benchmark::State& state, const TinyModel& model) {
    DirectRun run(model);
    LayerPrediction predict(model);
    constexpr int batch = 2000;
    double direct = 0;
    double layer = 0;
    const auto timed = [](auto& body) {
        const double start = bench_support::threadSeconds();
        for (int i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(body());
        return bench_support::threadSeconds() - start;
    };
    for (auto _ : state) {
        direct += timed(run);
        layer += timed(predict);
    }
    const double calls = static_cast<double>(state.iterations()) * batch;
    state.counters["direct_us"] = direct / calls * 1e6;
    state.counters["layer_us"] = layer / calls * 1e6;
    state.counters["ratio"] = layer / direct;
}
BENCHMARK_CAPTURE(OnnxLayerOverheadRatio, tiny, addOne)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OnnxLayerOverheadRatio, mlp, denseStep)->Unit(benchmark::kMillisecond);

// Silero VAD on 16 kHz speech made by espeak-ng, in 512-sample windows with its state carried, on one thread.
void SileroVadOneThread(benchmark::State& state) {
    const bench_support::BenchFolder folder;
    const auto model = folder / "silero_vad.mlmodelc";
    std::filesystem::create_directories(model);
    std::filesystem::copy_file(testing_support::realTestModel("silero_vad.onnx"), model / "model.onnx");
    std::ofstream(model / "model.json") << R"({"states": [
        {"name": "h", "input": "h", "output": "hn", "shape": [2, 1, 64]},
        {"name": "c", "input": "c", "output": "cn", "shape": [2, 1, 64]}]})";
    const auto vad = Model::load(model, {.threadCount = 1});

    using platform::audio::test_media::run;
    run({"espeak-ng", "-v", "en-us", "-w", (folder / "spoken.wav").string(),
         "Speech detection runs on every window of the microphone, so it has to be much faster than real "
         "time"});
    const std::string raw = run({"sox", (folder / "spoken.wav").string(), "-t", "raw", "-e", "floating-point",
                                 "-b", "32", "-r", "16000", "-c", "1", "-"});
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    constexpr std::size_t window = 512;
    const std::size_t windows = samples.size() / window;

    const auto input = MultiArray::make({1, static_cast<std::int64_t>(window)}, ElementType::Float32);
    const DictionaryFeatureProvider features({{"input", input}, {"sr", FeatureValue::fromInt64(16000)}});
    double busy = 0;
    for (auto _ : state) {
        const auto vadState = vad->makeState();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t w = 0; w < windows; ++w) {
            std::memcpy(input->data<float>(), samples.data() + w * window, window * sizeof(float));
            benchmark::DoNotOptimize(vad->prediction(features, *vadState).multiArray("output")->value(0));
        }
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    bench_support::reportRealTime(state, busy, static_cast<double>(windows * window) / 16000.0);
}
BENCHMARK(SileroVadOneThread)->Unit(benchmark::kMillisecond);

} // namespace
