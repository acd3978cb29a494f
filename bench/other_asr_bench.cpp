// The one-pass recognisers on their longest input, with the tiny script sets
// (testing/onnx_models/paraformer_sense_voice.py, whose audio carries the tokens they decode) and with the
// real vocabulary widths and a random encoder layer (the on-request set "paraformer_sense_voice_real_width"):
//   rtf         wall time per audio time (below 1 is faster than real time)
//   x_realtime  its inverse
// Paraformer takes 512 feature frames (30.72 s), SenseVoice 1800 (108 s).
#include "bench_support.h"
#include "engine/asr/engines/paraformer_manager.h"
#include "engine/asr/engines/sense_voice_manager.h"
#include "engine/foundation/app_logger.h"
#include "testing/frame_code_script.h"
#include "testing/test_models.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// A token every four frames, cycling through the ids from 3 to `lastId`.
std::vector<float> longestScript(std::size_t frames, int firstId, int lastId) {
    std::vector<testing_support::CodedToken> tokens;
    int id = firstId;
    for (std::size_t frame = 1; frame + 2 < frames; frame += 4) {
        tokens.push_back({id, frame});
        id = id == lastId ? firstId : id + 1;
    }
    return testing_support::frameCodeScript(frames, tokens);
}

std::filesystem::path setFolder(const std::string& which, const std::string& recogniser) {
    if (which == "script")
        return testing_support::onnxTestModel(recogniser == "paraformer" ? "paraformer-large-zh"
                                                                         : "sensevoice-small-zh");
    return std::filesystem::path(LUMARET_BENCH_MODELS) / "paraformer_sense_voice_real_width" / recogniser;
}

template <class Run> void measure(benchmark::State& state, double audioSeconds, Run&& run) {
    double wall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        run();
        wall += std::chrono::duration<double>(Clock::now() - start).count();
    }
    bench_support::reportRealTime(state, wall, audioSeconds);
}

void ParaformerLongest(benchmark::State& state, std::string which) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    corvenna::ParaformerManager manager(corvenna::ParaformerModels::load(
        setFolder(which, "paraformer"), corvenna::ParaformerPrecision::fp16));
    const auto audio = longestScript(512, 3, 8);
    measure(state, 512 * testing_support::kCodeFrameSeconds, [&] {
        const auto segments = manager.transcribeWithTimestamps(audio);
        benchmark::DoNotOptimize(segments.data());
    });
}
BENCHMARK_CAPTURE(ParaformerLongest, script, std::string("script"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ParaformerLongest, realWidth, std::string("realWidth"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void SenseVoiceLongest(benchmark::State& state, std::string which) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    corvenna::SenseVoiceManager manager(
        corvenna::SenseVoiceModels::load(setFolder(which, "sense_voice"),
                                         corvenna::SenseVoiceEncoderPrecision::fp16),
        0, 15);
    const auto audio = longestScript(1800, 13, 16);
    measure(state, 1800 * testing_support::kCodeFrameSeconds, [&] {
        const auto result = manager.transcribeDetailed(audio);
        benchmark::DoNotOptimize(result.text.data());
    });
}
BENCHMARK_CAPTURE(SenseVoiceLongest, script, std::string("script"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SenseVoiceLongest, realWidth, std::string("realWidth"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
