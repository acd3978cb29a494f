// The Meetings page over a long history, with libraries from the generator (one entry in twenty a meeting
// with a long transcript): opening the page with 0, 10,000 and 100,000 entries, each in a program of its own
// process, with the time it takes and the heap it adds, each also as a ratio to the same figure with an empty
// library.
#include "app/ui/shell/history_model.h"
#include "bench/bench_support.h"
#include "bench/running_program.h"
#include "platform/subprocess.h"

#include <QLineEdit>
#include <QWheelEvent>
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
    PageOpening opening; // the quickest of the iterations, as for the empty library
    opening.milliseconds = 1e300;
    for (auto _ : state) {
        const std::optional<PageOpening> measured = openMeetingsPage(dir.path());
        if (!measured) {
            state.SkipWithError("the program did not start");
            return;
        }
        if (measured->milliseconds < opening.milliseconds)
            opening = *measured;
        state.SetIterationTime(measured->milliseconds / 1e3);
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

void BM_MeetingsScrollWheelEvent(benchmark::State& state) {
    ui::HistoryList& list = bench_support::largeProgram().meetingsInSight();
    QScrollBar& bar = *list.verticalScrollBar();
    bar.setValue(0);
    bench_support::idle();
    int direction = -120; // down, and back up at the end
    bench_support::Slowest slowest;
    const QPointF at(list.viewport()->width() / 2.0, list.viewport()->height() / 2.0);
    for (auto _ : state) {
        if (bar.value() == bar.maximum())
            direction = 120;
        else if (bar.value() == bar.minimum())
            direction = -120;
        QWheelEvent wheel(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, direction), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        bench_support::Slowest::Event event(slowest);
        QApplication::sendEvent(list.viewport(), &wheel);
        bench_support::idle();
    }
    state.counters["slowest_ms"] = slowest.wallMilliseconds;
    state.counters["slowest_cpu_ms"] = slowest.cpuMilliseconds;
    state.counters["rows"] = list.rows().rowCount();
    state.counters["cards"] = static_cast<double>(list.cards().size());
}
BENCHMARK(BM_MeetingsScrollWheelEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

// Typing a word letter by letter and clearing it: each search looks through the meetings' long texts, folding
// them as it goes; a letter more looks only through what the search before found.
void BM_MeetingsSearchTypingKeystroke(benchmark::State& state) {
    ui::MeetingsView& page = bench_support::largeProgram().meetings();
    bench_support::largeProgram().meetingsInSight();
    const QString typed = QStringLiteral("budget");
    int length = 0;
    bench_support::Slowest slowest;
    for (auto _ : state) {
        length = (length + 1) % (static_cast<int>(typed.size()) + 1);
        bench_support::Slowest::Event event(slowest);
        page.searchField()->setText(typed.left(length));
        bench_support::idle();
    }
    page.searchField()->clear();
    bench_support::idle();
    state.counters["slowest_ms"] = slowest.wallMilliseconds;
    state.counters["slowest_cpu_ms"] = slowest.cpuMilliseconds;
    state.counters["rows"] = page.shownMeetings().rowCount();
}
BENCHMARK(BM_MeetingsSearchTypingKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

// A search that no meeting holds, new each time: every meeting's texts are folded and looked through whole,
// the slowest a keystroke can be.
void BM_MeetingsSearchFindingNothing(benchmark::State& state) {
    ui::MeetingsView& page = bench_support::largeProgram().meetings();
    bench_support::largeProgram().meetingsInSight();
    int count = 0;
    bench_support::Slowest slowest;
    for (auto _ : state) {
        bench_support::Slowest::Event event(slowest);
        page.searchField()->setText(QStringLiteral("zq%1").arg(++count));
        bench_support::idle();
    }
    page.searchField()->clear();
    bench_support::idle();
    state.counters["slowest_ms"] = slowest.wallMilliseconds;
    state.counters["slowest_cpu_ms"] = slowest.cpuMilliseconds;
    state.counters["rows"] = page.shownMeetings().rowCount();
}
BENCHMARK(BM_MeetingsSearchFindingNothing)->Unit(benchmark::kMillisecond)->UseRealTime();

// A change of the store that leaves the history alone, as while recording ten times a second.
void BM_MeetingsStoreChangeOutsideTheHistory(benchmark::State& state) {
    bench_support::RunningProgram& program = bench_support::largeProgram();
    program.meetingsInSight();
    AppStore& store = program.store();
    int second = 0;
    for (auto _ : state) {
        store.setRecordingSeconds(++second);
        bench_support::idle();
    }
}
BENCHMARK(BM_MeetingsStoreChangeOutsideTheHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

// A meeting that arrives at the top of the history, and its deletion, in turn, saving aside.
void BM_MeetingAddedAndDeleted(benchmark::State& state) {
    bench_support::RunningProgram& program = bench_support::largeProgram();
    program.meetingsInSight();
    AppStore& store = program.store();
    const LibraryState made = bench_support::generatedLibrary(20, 11);
    const Transcript& meeting = made.history.back(); // the generator's twentieth entry is a meeting
    bench_support::Slowest slowest;
    bool added = false;
    for (auto _ : state) {
        bench_support::Slowest::Event event(slowest);
        store.updateLibrary([&](LibraryState& library) {
            if (added)
                library.history.erase(library.history.begin());
            else
                library.history.insert(library.history.begin(), meeting);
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
BENCHMARK(BM_MeetingAddedAndDeleted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The search rule as a plain function over the whole history, for comparison: it folds every meeting each
// time.
void BM_MeetingsSearchRuleWithoutTheModel(benchmark::State& state) {
    const LibraryState library = bench_support::generatedLibrary(static_cast<std::size_t>(state.range(0)));
    const QString typed = QStringLiteral("budget");
    int length = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        length = length % static_cast<int>(typed.size()) + 1;
        shown = ui::MeetingsView::meetings(library.history, typed.left(length)).size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_MeetingsSearchRuleWithoutTheModel)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace
