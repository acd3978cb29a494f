// The Home page over a long history, with libraries from the generator: start-up to idle with 0, 10,000 and
// 100,000 entries, each start a process of its own, and the memory it holds then; scrolling the history with
// the wheel and typing in its search box with 100,000 entries, each event with the painting it causes; and
// the filter rule alone, per keystroke, for comparison.
#include "app/ui/shell/history_model.h"
#include "bench/bench_support.h"
#include "bench/running_program.h"
#include "platform/subprocess.h"

#include <QLineEdit>
#include <QString>
#include <QWheelEvent>
#include <benchmark/benchmark.h>
#include <chrono>
#include <malloc.h>
#include <sstream>

namespace {

using namespace vellorquin;
using bench_support::Slowest;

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
    spawn.executable = LUMARET_HOME_START_PROBE;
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
    ui::HistoryList& list = bench_support::largeProgram().historyInSight();
    QScrollBar& bar = *list.verticalScrollBar();
    bar.setValue(0);
    bench_support::idle();
    int direction = -120; // down, and back up at the end
    Slowest slowest;
    const QPointF at(list.viewport()->width() / 2.0, list.viewport()->height() / 2.0);
    for (auto _ : state) {
        if (bar.value() == bar.maximum())
            direction = 120;
        else if (bar.value() == bar.minimum())
            direction = -120;
        QWheelEvent wheel(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, direction), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        Slowest::Event event(slowest);
        QApplication::sendEvent(list.viewport(), &wheel);
        bench_support::idle();
    }
    state.counters["slowest_ms"] = slowest.wallMilliseconds;
    state.counters["slowest_cpu_ms"] = slowest.cpuMilliseconds;
    state.counters["rows"] = list.rows().rowCount();
    state.counters["cards"] = static_cast<double>(list.cards().size());
}
BENCHMARK(BM_ScrollWheelEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchTypingKeystroke(benchmark::State& state) {
    ui::HomeView& home = bench_support::largeProgram().home();
    bench_support::largeProgram().historyInSight();
    const QString typed = QStringLiteral("budget");
    int length = 0;
    Slowest slowest;
    for (auto _ : state) {
        // The word letter by letter, then cleared: the first time each search looks through the history,
        // later an erased letter finds the earlier search's rows kept.
        length = (length + 1) % (static_cast<int>(typed.size()) + 1);
        Slowest::Event event(slowest);
        home.searchField()->setText(typed.left(length));
        bench_support::idle();
    }
    home.searchField()->clear();
    bench_support::idle();
    state.counters["slowest_ms"] = slowest.wallMilliseconds;
    state.counters["slowest_cpu_ms"] = slowest.cpuMilliseconds;
    state.counters["rows"] = home.shownHistory().rowCount();
}
BENCHMARK(BM_SearchTypingKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

// A change of the store that leaves the history alone, as while recording ten times a second: what the whole
// window does for it, the history's check that its rows still hold included.
void BM_StoreChangeOutsideTheHistory(benchmark::State& state) {
    bench_support::RunningProgram& program = bench_support::largeProgram();
    program.historyInSight();
    AppStore& store = program.store();
    int second = 0;
    for (auto _ : state) {
        store.setRecordingSeconds(++second);
        bench_support::idle();
    }
}
BENCHMARK(BM_StoreChangeOutsideTheHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

// A dictation that arrives at the top of the history, and its deletion, in turn: what the whole window does
// for each (the history's rows, the figures, the painting), saving aside.
void BM_DictationAddedAndDeleted(benchmark::State& state) {
    bench_support::RunningProgram& program = bench_support::largeProgram();
    program.historyInSight();
    AppStore& store = program.store();
    Transcript entry = bench_support::generatedLibrary(1, 11).history.front();
    Slowest slowest;
    bool added = false;
    for (auto _ : state) {
        Slowest::Event event(slowest);
        store.updateLibrary([&](LibraryState& library) {
            if (added)
                library.history.erase(library.history.begin());
            else
                library.history.insert(library.history.begin(), entry);
        });
        added = !added;
        bench_support::idle();
    }
    if (added)
        store.updateLibrary([](LibraryState& library) { library.history.erase(library.history.begin()); });
    bench_support::idle();
    state.counters["slowest_ms"] = slowest.wallMilliseconds;
    state.counters["slowest_cpu_ms"] = slowest.cpuMilliseconds;
}
BENCHMARK(BM_DictationAddedAndDeleted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The filter rule as a plain function over the whole history, for comparison: it folds every entry each time.
void BM_SearchRuleWithoutTheModel(benchmark::State& state) {
    const LibraryState library = bench_support::generatedLibrary(static_cast<std::size_t>(state.range(0)));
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
