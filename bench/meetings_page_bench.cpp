// The Meetings page over a long history, with libraries from the generator (one entry in twenty a meeting
// with a long transcript): opening the page with 0, 10,000 and 100,000 entries, each in a program of its own
// process, with the time it takes and the heap it adds, each also as a ratio to the same figure with an empty
// library.
#include "bench/bench_support.h"
#include "bench/running_program.h"
#include "platform/subprocess.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <optional>
#include <sstream>

namespace {

using namespace vellorquin;

// What one start of the probe reports: the program started, then the Meetings page opened.
struct PageOpening {
    double milliseconds = 0;     // from asking for the page until the program is idle again
    double heapAddedKiB = 0;     // heap in use with the page shown, less with the Snippets page shown before
    double residentAddedKiB = 0; // the same for the resident memory
};

std::optional<PageOpening> openMeetingsPage(const std::filesystem::path& folder) {
    platform::SpawnOptions spawn;
    spawn.executable = LUMARET_HOME_START_PROBE;
    spawn.arguments = {folder.string(), "--open-meetings"};
    spawn.environment = platform::currentEnvironment();
    spawn.environment["QT_QPA_PLATFORM"] = "offscreen";
    spawn.standardOutput = platform::Redirect::pipe();
    platform::Subprocess probe(spawn);
    const platform::ReadResult line = probe.readLine(1024, std::chrono::minutes(10));
    probe.wait();
    if (line.status != platform::IoStatus::ok)
        return std::nullopt;
    double startMs = 0, ignored = 0, resident = 0, anonymous = 0, heap = 0, residentAfter = 0,
           anonymousAfter = 0, heapAfter = 0;
    PageOpening opening;
    std::istringstream(line.bytes) >> startMs >> ignored >> ignored >> ignored >> resident >> anonymous >>
        heap >> opening.milliseconds >> residentAfter >> anonymousAfter >> heapAfter;
    opening.heapAddedKiB = heapAfter - heap;
    opening.residentAddedKiB = residentAfter - resident;
    return opening;
}

// The page opened over an empty library, the lower of three opening times: what the ratios divide by.
const PageOpening& emptyOpening() {
    static const PageOpening measured = [] {
        testing_support::TempDir dir;
        bench_support::writeLibrary(dir.path(), 0);
        PageOpening best;
        best.milliseconds = 1e300;
        for (int i = 0; i < 3; ++i)
            if (const auto opening = openMeetingsPage(dir.path());
                opening && opening->milliseconds < best.milliseconds)
                best = *opening;
        return best;
    }();
    return measured;
}

void BM_MeetingsPageOpen(benchmark::State& state) {
    const PageOpening& empty = emptyOpening();
    testing_support::TempDir dir;
    bench_support::writeLibrary(dir.path(), static_cast<std::size_t>(state.range(0)));
    PageOpening opening;
    for (auto _ : state) {
        const std::optional<PageOpening> measured = openMeetingsPage(dir.path());
        if (!measured) {
            state.SkipWithError("the program did not start");
            return;
        }
        opening = *measured;
        state.SetIterationTime(opening.milliseconds / 1e3);
    }
    state.counters["open_ms"] = opening.milliseconds;
    state.counters["open_ratio_to_empty"] = opening.milliseconds / empty.milliseconds;
    state.counters["heap_added_MiB"] = opening.heapAddedKiB / 1024.0;
    state.counters["heap_added_ratio_to_empty"] = opening.heapAddedKiB / std::max(1.0, empty.heapAddedKiB);
    state.counters["resident_added_MiB"] = opening.residentAddedKiB / 1024.0;
    state.counters["meetings"] = static_cast<double>(state.range(0) / 20);
}
BENCHMARK(BM_MeetingsPageOpen)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
