// The Meetings page over a long history, with libraries from the generator (one entry in twenty a meeting
// with a long transcript): opening the page with 0, 10,000 and 100,000 entries, each in a program of its own
// process, with the time it takes and the heap it adds, each also as a ratio to the same figure with an empty
// library.
#include "app/ui/shell/history_model.h"
#include "bench/bench_support.h"
#include "bench/history_events.h"
#include "bench/running_program.h"
#include "platform/subprocess.h"
#include "testing/build_paths.h"

#include <QLineEdit>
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
    spawn.executable = testing_support::build_paths::kHomeStartProbe;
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
    state.counters["meetings"] = static_cast<double>(state.range(0)) / testing_support::kEntriesPerMeeting;
}
BENCHMARK(BM_MeetingsPageOpen)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_MeetingsScrollWheelEvent(benchmark::State& state) {
    bench_support::scrollWithTheWheel(state, bench_support::largeProgram().meetingsInSight());
}
BENCHMARK(BM_MeetingsScrollWheelEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each search looks through the meetings' long texts, folding them as it goes.
void BM_MeetingsSearchTypingKeystroke(benchmark::State& state) {
    ui::MeetingsView& page = bench_support::largeProgram().meetings();
    bench_support::largeProgram().meetingsInSight();
    bench_support::typeLetterByLetter(state, *page.searchField(), QStringLiteral("budget"),
                                      page.shownMeetings());
}
BENCHMARK(BM_MeetingsSearchTypingKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

// A search that no meeting holds, new each time: every meeting's texts are folded and looked through whole,
// the slowest a search can be; the main thread's events are timed until its (empty) rows are shown, and the
// time from the keystroke to them is reported as well.
void BM_MeetingsSearchFindingNothing(benchmark::State& state) {
    ui::MeetingsView& page = bench_support::largeProgram().meetings();
    bench_support::largeProgram().meetingsInSight();
    int count = 0;
    bench_support::Slowest slowest;
    double found = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        {
            bench_support::Slowest::Event event(slowest);
            page.searchField()->setText(QStringLiteral("zq%1").arg(++count));
            bench_support::idle();
        }
        found = std::max(found, bench_support::untilFound(page.shownMeetings(), slowest, began));
    }
    page.searchField()->clear();
    bench_support::idle();
    bench_support::untilFound(page.shownMeetings(), slowest, std::chrono::steady_clock::now());
    bench_support::reportSlowest(state, slowest);
    state.counters["slowest_rows_shown_ms"] = found;
}
BENCHMARK(BM_MeetingsSearchFindingNothing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeetingsStoreChangeOutsideTheHistory(benchmark::State& state) {
    bench_support::largeProgram().meetingsInSight();
    bench_support::changeTheStoreOutsideTheHistory(state, bench_support::largeProgram().store());
}
BENCHMARK(BM_MeetingsStoreChangeOutsideTheHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeetingAddedAndDeleted(benchmark::State& state) {
    bench_support::largeProgram().meetingsInSight();
    const LibraryState made = testing_support::generatedLibrary(testing_support::kEntriesPerMeeting, 11);
    bench_support::addAndDeleteAtTheTop(state, bench_support::largeProgram().store(),
                                        made.history.back()); // the last of them is a meeting
}
BENCHMARK(BM_MeetingAddedAndDeleted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The search rule as a plain function over the whole history, for comparison: it folds every meeting each
// time.
void BM_MeetingsSearchRuleWithoutTheModel(benchmark::State& state) {
    const LibraryState library = testing_support::generatedLibrary(static_cast<std::size_t>(state.range(0)));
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
