// The Home page over a long history, with libraries from the generator: start-up to idle with 0, 10,000 and
// 100,000 entries, each start a process of its own, and the memory it holds then; scrolling the history with
// the wheel and typing in its search box with 100,000 entries, each event with the painting it causes; and
// the filter rule alone, per keystroke, for comparison.
#include "app/ui/shell/history_model.h"
#include "bench/bench_support.h"
#include "bench/history_events.h"
#include "bench/running_program.h"
#include "platform/subprocess.h"
#include "testing/build_paths.h"

#include <QLineEdit>
#include <QString>
#include <benchmark/benchmark.h>
#include <chrono>
#include <malloc.h>
#include <sstream>

namespace {

using namespace vellorquin;

double mebibytes(double kilobytes) {
    return kilobytes / 1024.0;
}

// The start-up time is the wall time from launching the probe until it has printed that the program is idle
// with its window shown; the probe's own measure from main() and its memory then are counters.
void BM_StartUpToIdle(benchmark::State& state) {
    testing_support::TempDir dir;
    const std::string document =
        bench_support::writeLibrary(dir.path(), static_cast<std::size_t>(state.range(0)));
    // The decoded document's size: what decoding it adds to the heap here.
    malloc_trim(0);
    const std::size_t heapBefore = mallinfo2().uordblks;
    const auto decodeStart = std::chrono::steady_clock::now();
    auto decoded = std::make_unique<LibraryState>(LibraryState::decode(document));
    const double decodeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - decodeStart).count();
    const double documentMiB = static_cast<double>(mallinfo2().uordblks - heapBefore) / (1024.0 * 1024.0);
    decoded.reset();

    platform::SpawnOptions spawn;
    spawn.executable = testing_support::build_paths::kHomeStartProbe;
    spawn.arguments = {dir.path().string()};
    spawn.environment = platform::currentEnvironment();
    spawn.environment["QT_QPA_PLATFORM"] = "offscreen";
    spawn.standardOutput = platform::Redirect::pipe();
    double inProcessMs = 0, residentKiB = 0, anonymousKiB = 0, heapKiB = 0;
    for (auto _ : state) {
        const auto launched = std::chrono::steady_clock::now();
        platform::Subprocess probe(spawn);
        const platform::ReadResult line = probe.readLine(1024, std::chrono::minutes(5));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
        probe.wait();
        if (line.status != platform::IoStatus::ok) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::istringstream(line.bytes) >> inProcessMs >> residentKiB >> anonymousKiB >> heapKiB;
        state.SetIterationTime(seconds);
    }
    state.counters["in_process_ms"] = inProcessMs;
    state.counters["resident_MiB"] = mebibytes(residentKiB);
    state.counters["anonymous_MiB"] = mebibytes(anonymousKiB);
    state.counters["heap_in_use_MiB"] = mebibytes(heapKiB); // what the program holds, freed memory aside
    state.counters["document_MiB"] = documentMiB;
    state.counters["decode_ms"] = decodeMs; // decoding the library alone, once, in this process
}
BENCHMARK(BM_StartUpToIdle)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ScrollWheelEvent(benchmark::State& state) {
    bench_support::scrollWithTheWheel(state, bench_support::largeProgram().historyInSight());
}
BENCHMARK(BM_ScrollWheelEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchTypingKeystroke(benchmark::State& state) {
    ui::HomeView& home = bench_support::largeProgram().home();
    bench_support::largeProgram().historyInSight();
    bench_support::typeLetterByLetter(state, *home.searchField(), QStringLiteral("budget"),
                                      home.shownHistory());
}
BENCHMARK(BM_SearchTypingKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreChangeOutsideTheHistory(benchmark::State& state) {
    bench_support::largeProgram().historyInSight();
    bench_support::changeTheStoreOutsideTheHistory(state, bench_support::largeProgram().store());
}
BENCHMARK(BM_StoreChangeOutsideTheHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DictationAddedAndDeleted(benchmark::State& state) {
    bench_support::largeProgram().historyInSight();
    bench_support::addAndDeleteAtTheTop(state, bench_support::largeProgram().store(),
                                        testing_support::generatedLibrary(1, 11).history.front());
}
BENCHMARK(BM_DictationAddedAndDeleted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The filter rule as a plain function over the whole history, for comparison: it folds every entry each time.
void BM_SearchRuleWithoutTheModel(benchmark::State& state) {
    const LibraryState library = testing_support::generatedLibrary(static_cast<std::size_t>(state.range(0)));
    const QString typed = QStringLiteral("budget");
    int length = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        length = length % static_cast<int>(typed.size()) + 1; // typing the word, one letter more each time
        shown = ui::HomeView::visibleEntries(library.history, typed.left(length)).size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_SearchRuleWithoutTheModel)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace
