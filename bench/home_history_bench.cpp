// The Home history's search over a long history: each keystroke in the search box filters every dictation
// again, with 10,000 and 100,000 entries from the library generator.
#include "app/ui/pages/home_view.h"
#include "bench/history_library.h"

#include <QString>
#include <benchmark/benchmark.h>

namespace {

void BM_SearchKeystroke(benchmark::State& state) {
    const vellorquin::LibraryState library =
        bench_support::generatedLibrary(static_cast<std::size_t>(state.range(0)));
    const QString typed = QStringLiteral("budget");
    int length = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        length = length % static_cast<int>(typed.size()) + 1; // typing the word, one letter more each time
        shown = vellorquin::ui::HomeView::visibleEntries(library.history, typed.left(length)).size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_SearchKeystroke)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
