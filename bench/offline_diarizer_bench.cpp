// The offline diarizer on two-speaker tone recordings of 10 and 60 minutes, with the tiny hand-set models,
// each model on one thread: wall time per audio time ("rtf"), and the peak anonymous memory (RssAnon) of the
// process during the run, sampled every 5 ms. The audio lives in a memory-mapped temporary file, so the peak
// should grow far less than the 230 MB an hour of float samples would take.
#include "bench_support.h"
#include "engine/diarization/offline/offline_diarizer_manager.h"
#include "engine/foundation/app_logger.h"
#include "testing/temp_dir.h"
#include "testing/tiny_offline_diarizer.h"
#include "two_speaker_recording.h"

#include <chrono>

extern "C" void openblas_set_num_threads(int threads);

namespace {

void BM_OfflineDiarizerProcessFile(benchmark::State& state) {
    openblas_set_num_threads(1);
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::info);
    const int minutes = static_cast<int>(state.range(0));
    const bench_support::BenchFolder folder;
    const testing_support::ScopedEnv cache("XDG_CACHE_HOME", (folder / "cache").c_str());
    const auto file = folder / "script.wav";
    bench_support::writeTwoSpeakerRecording(file, minutes);
    corvenna::OfflineDiarizerManager manager;
    manager.initialize(testing_support::tinyOfflineDiarizerModels());
    double busy = 0;
    std::int64_t peak = 0;
    std::size_t turns = 0;
    for (auto _ : state) {
        const auto highest = bench_support::peakRssAnonDuring([&] {
            const auto start = std::chrono::steady_clock::now();
            const auto result = manager.process(file);
            busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            turns = result.segments.size();
        });
        peak = std::max<std::int64_t>(peak, highest);
    }
    bench_support::reportRealTime(state, busy, 60.0 * minutes);
    state.counters["seconds"] = busy / static_cast<double>(state.iterations());
    state.counters["peakRssAnonMB"] = static_cast<double>(peak) / 1024.0;
    state.counters["turns"] = static_cast<double>(turns);
}

BENCHMARK(BM_OfflineDiarizerProcessFile)
    ->Arg(10)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
