// The offline diarizer on two-speaker tone recordings of 10 and 60 minutes, with the tiny hand-set models,
// each model on one thread: wall time per audio time ("rtf"), and the peak anonymous memory (RssAnon) of the
// process during the run, sampled every 5 ms. The audio lives in a memory-mapped temporary file, so the peak
// should grow far less than the 230 MB an hour of float samples would take.
#include "bench_support.h"
#include "engine/diarization/offline/offline_diarizer_manager.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_wav.h"
#include "testing/temp_dir.h"
#include "testing/tiny_offline_diarizer.h"

#include <chrono>
#include <cstring>
#include <fstream>

extern "C" void openblas_set_num_threads(int threads);

namespace {

// The script repeats a 60-s pattern of two speakers with pauses and one overlap.
std::vector<testing_support::ToneTurn> script(int minutes) {
    std::vector<testing_support::ToneTurn> turns;
    for (int m = 0; m < minutes; ++m) {
        const double t = 60.0 * m;
        for (const auto& turn : std::vector<testing_support::ToneTurn>{{0, 0.5, 8},
                                                                       {1, 8.5, 15},
                                                                       {0, 15.3, 21},
                                                                       {1, 21, 30},
                                                                       {0, 30, 32},
                                                                       {1, 30, 32},
                                                                       {0, 32, 40},
                                                                       {1, 40.5, 52},
                                                                       {0, 52.5, 59.5}})
            turns.push_back({turn.speaker, t + turn.start, t + turn.end});
    }
    return turns;
}

// Writes the WAV in one-minute pieces, so the benchmark itself never holds the whole recording.
void writeScript(const std::filesystem::path& file, int minutes) {
    std::vector<std::uint8_t> header = corvenna::AudioWAV::data(std::vector<float>(), 16000, false);
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(minutes) * 60u * 16000u * 2u;
    const std::uint32_t riffBytes = dataBytes + 36;
    std::memcpy(header.data() + 4, &riffBytes, 4);
    std::memcpy(header.data() + 40, &dataBytes, 4);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), 44);
    const auto pattern = script(1);
    for (int m = 0; m < minutes; ++m) {
        const auto samples = testing_support::toneScript(pattern, 60, static_cast<unsigned>(m + 1));
        const auto piece = corvenna::AudioWAV::data(samples, 16000, false);
        out.write(reinterpret_cast<const char*>(piece.data() + 44),
                  static_cast<std::streamsize>(piece.size() - 44));
    }
}

void BM_OfflineDiarizerProcessFile(benchmark::State& state) {
    openblas_set_num_threads(1);
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::info);
    const int minutes = static_cast<int>(state.range(0));
    const bench_support::BenchFolder folder;
    const testing_support::ScopedEnv cache("XDG_CACHE_HOME", (folder / "cache").c_str());
    const auto file = folder / "script.wav";
    writeScript(file, minutes);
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
