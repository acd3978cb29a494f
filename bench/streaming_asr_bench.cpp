// The unified recognisers on a minute of tone-script audio (testing/streaming_tone_script.h), with the tiny
// script set and with the random-weight set of the real widths (the on-request set
// "parakeet_unified_real_width", about 18 MB, whose random layers leave the script decodable), every model
// on one thread:
//   rtf       wall time per audio time (below 1 is faster than real time)
//   streaming in 160-ms buffers, each followed by processing of what is buffered, then finish(); the offline
//             recogniser transcribes the whole minute at once.
// A run whose text is not the script's stops with an error: a fast wrong decoder measures nothing.
#include "bench_support.h"
#include "engine/asr/streaming/streaming_unified_asr_manager.h"
#include "engine/asr/streaming/unified_asr_manager.h"
#include "engine/foundation/app_logger.h"
#include "testing/streaming_tone_script.h"
#include "testing/test_models.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSeconds = 60.0;

platform::neural::ModelConfiguration oneThread() {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    configuration.threadCount = 1;
    return configuration;
}

std::filesystem::path setFolder(const std::string& which) {
    if (which == "script")
        return testing_support::onnxTestModel("parakeet_unified");
    return std::filesystem::path(LUMARET_BENCH_MODELS) / "parakeet_unified_real_width";
}

// Two seconds of noise, then codes 14...30 in turn with a silent frame between, to the end of the minute.
const testing_support::StreamingToneScript& script() {
    static const auto made = [] {
        testing_support::StreamingToneScript audio(static_cast<std::int64_t>(kSeconds / 0.08));
        std::vector<int> codes;
        for (int i = 0; i < 350; ++i)
            codes.push_back(14 + i % 17);
        audio.sentence(25, codes);
        return audio;
    }();
    return made;
}

void Streaming(benchmark::State& state, std::string which) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    corvenna::StreamingUnifiedAsrManager manager(oneThread());
    manager.loadModels(setFolder(which));
    const auto& audio = script().samples();
    const std::string expected = testing_support::toneText(script().expectedTokens);
    double wall = 0;
    for (auto _ : state) {
        manager.reset();
        const auto start = Clock::now();
        for (std::size_t at = 0; at < audio.size(); at += 2560) {
            manager.appendAudio(
                {corvenna::AudioFormat::monoFloat(16000),
                 std::span(audio).subspan(at, std::min<std::size_t>(2560, audio.size() - at))});
            manager.processBufferedAudio();
        }
        const auto text = manager.finish();
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        if (text != expected) {
            state.SkipWithError("the streaming recogniser did not decode the script");
            return;
        }
    }
    bench_support::reportRealTime(state, wall, kSeconds);
}
BENCHMARK_CAPTURE(Streaming, script, std::string("script"))
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Streaming, realWidth, std::string("realWidth"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void Offline(benchmark::State& state, std::string which) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    corvenna::UnifiedAsrManager manager(oneThread());
    manager.loadModels(setFolder(which));
    const auto& audio = script().samples();
    const std::string expected = testing_support::toneText(script().expectedTokens);
    double wall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto text = manager.transcribe(std::span<const float>(audio));
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        if (text != expected) {
            state.SkipWithError("the offline recogniser did not decode the script");
            return;
        }
    }
    bench_support::reportRealTime(state, wall, kSeconds);
}
BENCHMARK_CAPTURE(Offline, script, std::string("script"))
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Offline, realWidth, std::string("realWidth"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
