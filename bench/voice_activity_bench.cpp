// The voice-activity detectors over long speech on one processor, each model on one thread. Silero (the
// published graph behind the detector's interface): segmentSpeech over a whole signal, the streaming step in
// 4096-sample blocks, and a bare ONNX Runtime loop over the same model and blocks. Under a shared load the
// wall times of separate runs drift, so two more runs take turns with the bare loop (block by block, or
// minute by minute for segmentSpeech) on processor time: "vs_bare" is the bare loop's time over the
// detector's (1 means no cost beyond the runtime). FSMN: detect on its tiny hand-set models. The speech is
// espeak-ng phrases with pauses, repeated.
//
// Counters: "x_realtime" (audio time per wall or processor time); "peakBeyondInputMB", the peak anonymous
// memory (RssAnon) during the call above what the process held with the input in place, sampled every 5 ms;
// for streaming, "growthAfter10MinMB", how much RssAnon grew from minute 10 of audio to the end. FSMN
// analyses fixed chunks whose model arrays take the same room at any length: "oneChunkPeakMB" is the peak of
// a first call over one chunk alone, and "peakBeyondInputMB" what the whole signal then needs beyond it.
#include "bench/bench_support.h"
#include "engine/foundation/app_logger.h"
#include "engine/voice/fsmn_vad_manager.h"
#include "engine/voice/vad_manager.h"
#include "platform/neural/onnx/onnx_program.h"
#include "platform/neural/onnx/onnx_runtime.h"
#include "testing/spoken_script.h"
#include "testing/test_models.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <onnxruntime_cxx_api.h>
#include <span>
#include <thread>

namespace {

using corvenna::VadManager;
constexpr std::size_t kBlock = 4096;
constexpr double kRate = 16000;

const char* const kSileroFolder = "voice-activity/silero-vad-unified-256ms-v6.2.1.mlmodelc";

// About 25 s of speech and pauses, made once.
const std::vector<float>& script() {
    static const std::vector<float> samples = [] {
        const bench_support::BenchFolder folder;
        std::vector<std::vector<float>> phrases;
        const char* texts[] = {"Please turn on the lights in the kitchen", "and close the window",
                               "What time is the meeting tomorrow", "Send the report to the whole team",
                               "The quick brown fox jumps over the lazy dog"};
        for (std::size_t i = 0; i < std::size(texts); ++i)
            phrases.push_back(
                testing_support::spokenPhrase(folder.path(), texts[i], "p" + std::to_string(i)));
        return testing_support::layOutScript(phrases, 1.0, {0.5, 1.5, 0.3, 2.0, 3.0}).samples;
    }();
    return samples;
}

std::vector<float> speech(int minutes) {
    const auto& pattern = script();
    std::vector<float> samples(static_cast<std::size_t>(minutes) * 60 * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = pattern[i % pattern.size()];
    return samples;
}

std::shared_ptr<platform::neural::Model> sileroModel() {
    return platform::neural::Model::load(testing_support::onnxTestModel(kSileroFolder), {.threadCount = 1});
}

void quiet() {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
}

// One whole-signal call per iteration: its speed and its peak memory beyond the input; `run` returns the
// number of segments it found.
template <class Run> void timeWholeSignal(benchmark::State& state, int minutes, Run run) {
    double busy = 0;
    double beyond = 0;
    std::size_t segments = 0;
    for (auto _ : state) {
        bench_support::PeakMemory memory;
        const auto start = std::chrono::steady_clock::now();
        segments = run();
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        beyond = std::max(beyond, memory.beyondStartMB());
    }
    bench_support::reportRealTime(state, busy, 60.0 * minutes);
    state.counters["peakBeyondInputMB"] = beyond;
    state.counters["segments"] = static_cast<double>(segments);
}

void BM_SileroSegmentSpeech(benchmark::State& state) {
    quiet();
    const int minutes = static_cast<int>(state.range(0));
    VadManager manager(corvenna::VadConfig::defaults(), sileroModel());
    const auto samples = speech(minutes);
    timeWholeSignal(state, minutes, [&] { return manager.segmentSpeech(samples).size(); });
}
BENCHMARK(BM_SileroSegmentSpeech)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One block of the repeated script at block index k.
void blockAt(std::size_t k, std::vector<float>& block) {
    const auto& pattern = script();
    for (std::size_t i = 0; i < kBlock; ++i)
        block[i] = pattern[(k * kBlock + i) % pattern.size()];
}

void BM_SileroStreaming(benchmark::State& state) {
    quiet();
    const int minutes = static_cast<int>(state.range(0));
    const auto blocks = static_cast<std::size_t>(minutes * 60 * kRate) / kBlock;
    const auto tenMinutes = static_cast<std::size_t>(10 * 60 * kRate) / kBlock;
    VadManager manager(corvenna::VadConfig::defaults(), sileroModel());
    std::vector<float> block(kBlock);
    double busy = 0;
    double growth = 0;
    std::size_t events = 0;
    for (auto _ : state) {
        auto stream = VadManager::makeStreamState();
        std::int64_t atTenMinutes = 0;
        std::int64_t highest = 0;
        for (std::size_t k = 0; k < blocks; ++k) {
            blockAt(k, block);
            const auto start = std::chrono::steady_clock::now();
            auto result = manager.processStreamingChunk(block, stream);
            busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            stream = std::move(result.state);
            events += result.event ? 1 : 0;
            if (k == tenMinutes)
                atTenMinutes = bench_support::rssAnonKilobytes();
            if (k > tenMinutes && k % 256 == 0)
                highest = std::max(highest, bench_support::rssAnonKilobytes());
        }
        growth =
            static_cast<double>(std::max(highest, bench_support::rssAnonKilobytes()) - atTenMinutes) / 1024.0;
    }
    bench_support::reportRealTime(state, busy, static_cast<double>(blocks * kBlock) / kRate);
    state.counters["growthAfter10MinMB"] = growth;
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_SileroStreaming)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same model with ONNX Runtime alone: the layer's session options on one thread, the state and context
// carried by hand, inputs wrapped in place, outputs as the runtime allocates them.
class BareSilero {
public:
    BareSilero()
        : session_(platform::neural::onnx::environment(),
                   (testing_support::onnxTestModel(kSileroFolder) / "model.onnx").c_str(),
                   platform::neural::onnx::sessionOptions(1)) {}

    float operator()(const std::vector<float>& block) {
        std::copy(audio_.end() - 64, audio_.end(), audio_.begin());
        std::copy(block.begin(), block.end(), audio_.begin() + 64);
        const auto& memory = platform::neural::onnx::cpuMemory();
        Ort::Value inputs[] = {
            Ort::Value::CreateTensor<float>(memory, audio_.data(), audio_.size(), audioShape_, 2),
            Ort::Value::CreateTensor<float>(memory, hidden_.data(), hidden_.size(), stateShape_, 2),
            Ort::Value::CreateTensor<float>(memory, cell_.data(), cell_.size(), stateShape_, 2)};
        auto outputs = session_.Run(Ort::RunOptions{nullptr}, inputNames_, inputs, 3, outputNames_, 3);
        std::copy_n(outputs[1].GetTensorData<float>(), 128, hidden_.begin());
        std::copy_n(outputs[2].GetTensorData<float>(), 128, cell_.begin());
        return outputs[0].GetTensorData<float>()[0];
    }

private:
    Ort::Session session_;
    const char* inputNames_[3] = {"audio_input", "hidden_state", "cell_state"};
    const char* outputNames_[3] = {"vad_output", "new_hidden_state", "new_cell_state"};
    const std::int64_t audioShape_[2] = {1, 64 + 4096};
    const std::int64_t stateShape_[2] = {1, 128};
    std::vector<float> audio_ = std::vector<float>(64 + kBlock, 0.0f);
    std::vector<float> hidden_ = std::vector<float>(128, 0.0f);
    std::vector<float> cell_ = std::vector<float>(128, 0.0f);
};

void BM_SileroBareRuntime(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto blocks = static_cast<std::size_t>(minutes * 60 * kRate) / kBlock;
    BareSilero bare;
    std::vector<float> block(kBlock);
    double busy = 0;
    double sum = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < blocks; ++k) {
            blockAt(k, block);
            const auto start = std::chrono::steady_clock::now();
            sum += bare(block);
            busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    benchmark::DoNotOptimize(sum);
    bench_support::reportRealTime(state, busy, static_cast<double>(blocks * kBlock) / kRate);
}
BENCHMARK(BM_SileroBareRuntime)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The streaming step and the bare loop block by block in turn, so that both see the same load: "vs_bare" is
// the bare loop's processor time over the streaming step's (1 means no cost over the runtime itself).
void BM_SileroStreamingAgainstBare(benchmark::State& state) {
    quiet();
    const int minutes = static_cast<int>(state.range(0));
    const auto blocks = static_cast<std::size_t>(minutes * 60 * kRate) / kBlock;
    VadManager manager(corvenna::VadConfig::defaults(), sileroModel());
    BareSilero bare;
    std::vector<float> block(kBlock);
    double managerSeconds = 0;
    double bareSeconds = 0;
    double largestDifference = 0;
    for (auto _ : state) {
        auto stream = VadManager::makeStreamState();
        for (std::size_t k = 0; k < blocks; ++k) {
            blockAt(k, block);
            double start = bench_support::threadSeconds();
            auto result = manager.processStreamingChunk(block, stream);
            managerSeconds += bench_support::threadSeconds() - start;
            stream = std::move(result.state);
            start = bench_support::threadSeconds();
            const float probability = bare(block);
            bareSeconds += bench_support::threadSeconds() - start;
            largestDifference =
                std::max<double>(largestDifference, std::fabs(probability - result.probability));
        }
    }
    bench_support::reportRealTime(state, managerSeconds, static_cast<double>(blocks * kBlock) / kRate);
    state.counters["bare_x_realtime"] = static_cast<double>(blocks * kBlock) / kRate / bareSeconds;
    state.counters["vs_bare"] = bareSeconds / managerSeconds;
    state.counters["largestDifference"] = largestDifference;
}
BENCHMARK(BM_SileroStreamingAgainstBare)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// segmentSpeech minute by minute, in turn with the bare loop over the same minute.
void BM_SileroSegmentAgainstBare(benchmark::State& state) {
    quiet();
    const int minutes = static_cast<int>(state.range(0));
    VadManager manager(corvenna::VadConfig::defaults(), sileroModel());
    const auto samples = speech(minutes);
    const std::size_t minute = 60 * 16000;
    double managerSeconds = 0;
    double bareSeconds = 0;
    std::vector<float> block(kBlock);
    for (auto _ : state) {
        BareSilero bare;
        for (std::size_t at = 0; at < samples.size(); at += minute) {
            const auto piece = std::span(samples).subspan(at, minute);
            double start = bench_support::threadSeconds();
            benchmark::DoNotOptimize(manager.segmentSpeech(piece));
            managerSeconds += bench_support::threadSeconds() - start;
            start = bench_support::threadSeconds();
            for (std::size_t b = 0; b < minute; b += kBlock) {
                const auto count = std::min(kBlock, minute - b);
                std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(b), count, block.begin());
                std::fill(block.begin() + static_cast<std::ptrdiff_t>(count), block.end(),
                          piece[b + count - 1]);
                benchmark::DoNotOptimize(bare(block));
            }
            bareSeconds += bench_support::threadSeconds() - start;
        }
    }
    bench_support::reportRealTime(state, managerSeconds, 60.0 * minutes);
    state.counters["bare_x_realtime"] = 60.0 * minutes / bareSeconds;
    state.counters["vs_bare"] = bareSeconds / managerSeconds;
}
BENCHMARK(BM_SileroSegmentAgainstBare)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FsmnDetect(benchmark::State& state) {
    quiet();
    const int minutes = static_cast<int>(state.range(0));
    auto models = corvenna::FsmnVadModels::load(testing_support::onnxTestModel("fsmn-voice-activity"));
    // One thread each, as the Silero runs.
    models.preprocessor = platform::neural::Model::load(models.preprocessor->folder(), {.threadCount = 1});
    models.scorer = platform::neural::Model::load(models.scorer->folder(), {.threadCount = 1});
    corvenna::FsmnVadManager manager(models);
    const auto samples = speech(minutes);
    // One chunk (30.52 s) first: the models' working set, the same at any length.
    bench_support::PeakMemory oneChunk;
    benchmark::DoNotOptimize(manager.detect(std::span(samples).first(488320)));
    const double chunkPeak = oneChunk.beyondStartMB();
    timeWholeSignal(state, minutes, [&] { return manager.detect(samples).size(); });
    state.counters["oneChunkPeakMB"] = chunkPeak;
}
BENCHMARK(BM_FsmnDetect)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
