// The vocabulary at 100,000 and 1,000,000 entries. The store alone: importing a vocabulary CSV file of
// 100,000 rows into a vocabulary of 100,000 entries, half the rows naming an entry in another letter case
// (and updating it), half new; the time is from the request until the merge is done, and the main thread's
// processor time in that span is what the window waits for. Then the Vocabulary page in the program running
// in process on Qt's offscreen platform, each event with the painting it causes: the same import with the
// page shown (until its rows are shown and until it is on disk, with the longest turn of the main loop
// meanwhile), and 1,000,000 new rows into an empty vocabulary the same way; switching to the page, a
// keystroke in an entry's field, adding one entry, removing one and an entry's Save, at 100,000 and 1,000,000
// entries, each with the longest turn of the main loop until its save is on disk, and automation adding and
// removing one entry at 1,000,000; an orderly quit with the page shown at 20,000 and 100,000 entries; and,
// each start a process of its own, starting the program on 0 and 1,000,000 entries and then opening the page;
// and exporting 1,000,000 entries with the page shown (until the file is written, with the longest turn).
#include "app/core/app_store.h"
#include "app/library/library_vault.h"
#include "app/library/vocabulary_csv.h"
#include "app/ui/pages/vocabulary_entry_card.h"
#include "app/ui/pages/vocabulary_list.h"
#include "app/ui/pages/vocabulary_model.h"
#include "app/ui/pages/vocabulary_view.h"
#include "bench/bench_support.h"
#include "bench/running_program.h"
#include "platform/subprocess.h"
#include "platform/unicode.h"
#include "testing/build_paths.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/platform/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vellorquin;

constexpr std::size_t kRows = 100'000;
constexpr std::size_t kMillion = 1'000'000;

std::string phrase(std::size_t index) {
    return "Straße " + std::to_string(index) + " über";
}

// The `count` rows of the import: even rows update an entry of the vocabulary below (named in capitals, ß as
// SS), odd rows are new.
std::vector<VocabularyEntry> importedRows(std::size_t count = kRows) {
    std::vector<VocabularyEntry> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        rows.push_back({platform::Uuid::random(),
                        i % 2 == 0 ? platform::unicode::uppercased(phrase(i)) : phrase(count + i), "x"});
    return rows;
}

LibraryState libraryWithVocabulary(std::size_t entries) {
    LibraryState library;
    for (std::size_t i = 0; i < entries; ++i)
        library.vocabulary.push_back({platform::Uuid::random(), phrase(i), ""});
    return library;
}

void BM_ImportOneHundredThousandRows(benchmark::State& state) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    testing_support::ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    testing_support::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
    testing_support::ScopedEnv resources("LUMARET_RESOURCES_DIR", (dir / "resources").c_str());

    testing_support::writeFile(dir / "import.csv", VocabularyCSV::encode(importedRows()));
    const std::string document = libraryWithVocabulary(kRows).encoded();

    platform::ManualMainQueue queue;
    auto secrets = std::make_shared<platform::MemorySecretStore>();
    KeychainService keychain(*secrets);
    double mainThread = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir / "Library");
        LibraryVault::withKeychain(dir / "Library", keychain).save(document);
        auto doubles = std::make_unique<doubles::AppStoreDoubles>(queue, dir / "Models");
        doubles->secrets = secrets;
        doubles->fileChooser->answerOpen(dir / "import.csv");
        AppStore::Options options;
        options.root = dir / "Library";
        auto store = std::make_unique<AppStore>(queue, doubles->services(), options);
        queue.runUntilIdle();
        state.ResumeTiming();

        const double before = bench_support::threadSeconds();
        store->importVocabulary();
        queue.runUntil([&] { return store->vocabularyImportTask().isDone(); });
        mainThread += bench_support::threadSeconds() - before;

        state.PauseTiming();
        if (store->library().vocabulary.size() != kRows + kRows / 2)
            state.SkipWithError("the import did not merge as expected");
        queue.runUntilIdle(); // the save, which the writer's thread does
        store.reset();
        queue.runUntilIdle();
        state.ResumeTiming();
    }
    state.counters["main_thread_s"] =
        benchmark::Counter(mainThread / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ImportOneHundredThousandRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

using bench_support::idle;
using bench_support::RunningProgram;
using bench_support::Slowest;

// A program in a folder of its own whose library holds `entries` vocabulary entries, started and showing the
// Vocabulary page.
class VocabularyProgram {
public:
    explicit VocabularyProgram(std::size_t entries) {
        std::filesystem::create_directories(dir_.path() / "Library");
        testing_support::writeFile(dir_.path() / "Library" / "library.json",
                                   libraryWithVocabulary(entries).encoded());
        program_ = std::make_unique<RunningProgram>(dir_.path());
        program_->start();
        showPage();
    }
    RunningProgram& program() { return *program_; }
    AppStore& store() { return program_->store(); }
    const std::filesystem::path& folder() const { return dir_.path(); }
    void showPage() {
        store().setPage(SidebarPage::vocabulary);
        idle();
    }
    ui::VocabularyView& page() { return dynamic_cast<ui::VocabularyView&>(*program_->window().pageWidget()); }
    // The card of the middle entry, its row brought into sight.
    ui::VocabularyEntryCard& middleCard() {
        return *page().list()->cardAt(static_cast<int>(store().library().vocabulary.size() / 2));
    }

private:
    testing_support::TempDir dir_;
    std::unique_ptr<RunningProgram> program_;
};

// One program per vocabulary length, started once in this process and kept until it ends: what the
// benchmarks of single events share.
VocabularyProgram& programWith(std::size_t entries) {
    static std::map<std::size_t, VocabularyProgram*> programs; // they live until the process ends
    VocabularyProgram*& program = programs[entries];
    if (!program)
        program = new VocabularyProgram(entries);
    return *program;
}

// The events of one benchmark, each with the painting it causes: the slowest, and the first (the first of its
// kind since the program started); and the longest turn of the main loop from the event's own turn until the
// save it asked for is on disk (the writer's thread encodes and writes it meanwhile).
struct Events {
    Slowest slowest;
    Slowest turns;
    double firstMilliseconds = -1;

    // Times one event (its wall time, until nothing is left to do, is the iteration's time), then the turns
    // until `store` has no save under way.
    template <class Event> void time(benchmark::State& state, AppStore& store, Event&& event) {
        const auto began = std::chrono::steady_clock::now();
        {
            Slowest::Event timing(slowest);
            {
                Slowest::Event turn(turns);
                std::forward<Event>(event)();
            }
            idle(&turns);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (firstMilliseconds < 0)
            firstMilliseconds = seconds * 1000;
        state.SetIterationTime(seconds);
        QAbstractEventDispatcher& events = *QAbstractEventDispatcher::instance();
        while (store.isSaving()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            Slowest::Event turn(turns);
            events.processEvents(QEventLoop::AllEvents);
        }
        idle(&turns);
    }
    void report(benchmark::State& state, const AppStore& store) const {
        state.counters["slowest_ms"] = slowest.wallMilliseconds;
        state.counters["slowest_cpu_ms"] = slowest.cpuMilliseconds;
        state.counters["slowest_turn_ms"] = turns.wallMilliseconds;
        state.counters["slowest_turn_cpu_ms"] = turns.cpuMilliseconds;
        state.counters["first_ms"] = firstMilliseconds;
        state.counters["entries"] = static_cast<double>(store.library().vocabulary.size());
    }
};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The import of BM_ImportOneHundredThousandRows with the page shown (the vocabulary's length and the file's
// rows are the arguments): each turn of the main loop is timed until the merged rows are shown and the import
// is on disk, the turns after the merge (the page following it) apart too. The iteration's time is until the
// rows are shown; the peak is the process's anonymous resident memory.
void BM_ImportWithThePageShown(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    const auto count = static_cast<std::size_t>(state.range(1));
    // Every row names a new phrase where the vocabulary is shorter than the file's even rows.
    const std::size_t expected = entries >= count ? entries + count / 2 : count;
    Slowest slowest, afterMerge;
    double merged = 0, shown = 0, onDisk = 0, peakMiB = 0;
    for (auto _ : state) {
        VocabularyProgram running(entries);
        AppStore& store = running.store();
        testing_support::writeFile(running.folder() / "import.csv",
                                   VocabularyCSV::encode(importedRows(count)));
        running.program().doubles().fileChooser->answerOpen(running.folder() / "import.csv");
        bench_support::PeakMemory memory;
        QAbstractEventDispatcher& events = *QAbstractEventDispatcher::instance();
        bool isMerged = false;
        const auto turn = [&] {
            Slowest::Event timing(slowest);
            std::optional<Slowest::Event> page;
            if (isMerged)
                page.emplace(afterMerge);
            events.processEvents(QEventLoop::AllEvents);
        };
        const auto clicked = std::chrono::steady_clock::now();
        {
            Slowest::Event timing(slowest);
            running.page().importButton()->click();
        }
        // The file is read off the main thread meanwhile.
        while (!store.vocabularyImportTask().isDone()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            turn();
        }
        merged = millisecondsSince(clicked);
        isMerged = true;
        while (running.page().list()->rows().rowCount() != static_cast<int>(expected))
            turn();
        turn(); // the painting
        shown = millisecondsSince(clicked);
        while (store.isSaving()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            turn();
        }
        onDisk = millisecondsSince(clicked);
        peakMiB = static_cast<double>(memory.peakKilobytes()) / 1024.0;
        if (store.library().vocabulary.size() != expected)
            state.SkipWithError("the import did not merge as expected");
        state.SetIterationTime(shown / 1000.0);
        running.program().quit();
    }
    state.counters["merged_ms"] = merged;
    state.counters["rows_shown_ms"] = shown;
    state.counters["on_disk_ms"] = onDisk;
    state.counters["slowest_turn_ms"] = slowest.wallMilliseconds;
    state.counters["slowest_turn_cpu_ms"] = slowest.cpuMilliseconds;
    state.counters["slowest_turn_after_merge_ms"] = afterMerge.wallMilliseconds;
    state.counters["peak_anonymous_MiB"] = peakMiB;
}
BENCHMARK(BM_ImportWithThePageShown)
    ->Args({kRows, kRows})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK(BM_ImportWithThePageShown)
    ->Args({0, kMillion})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// "Export CSV…" with the page shown on 1,000,000 entries: the time from the click until the file is written
// (and the status line says what it said before), with the longest turn of the main loop meanwhile, which is
// what the window waits for; the file's size in MB is a counter.
void BM_ExportWithThePageShown(benchmark::State& state) {
    VocabularyProgram& running = programWith(static_cast<std::size_t>(state.range(0)));
    running.showPage();
    AppStore& store = running.store();
    const std::filesystem::path file = running.folder() / "export.csv";
    QAbstractEventDispatcher& events = *QAbstractEventDispatcher::instance();
    Slowest slowest;
    double megabytes = 0;
    for (auto _ : state) {
        running.program().doubles().fileChooser->answerSave(file);
        const auto clicked = std::chrono::steady_clock::now();
        {
            Slowest::Event timing(slowest);
            running.page().exportButton()->click();
        }
        while (!store.vocabularyExportTask().isDone()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            Slowest::Event timing(slowest);
            events.processEvents(QEventLoop::AllEvents);
        }
        state.SetIterationTime(millisecondsSince(clicked) / 1000.0);
        if (store.error() || !std::filesystem::exists(file))
            state.SkipWithError("the export did not write its file");
        megabytes = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
        std::filesystem::remove(file);
        idle();
    }
    state.counters["slowest_turn_ms"] = slowest.wallMilliseconds;
    state.counters["slowest_turn_cpu_ms"] = slowest.cpuMilliseconds;
    state.counters["file_MB"] = megabytes;
}
BENCHMARK(BM_ExportWithThePageShown)
    ->Arg(kMillion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

// From Snippets (a page that reads nothing of the vocabulary) to Vocabulary: the page is made afresh, as
// every visit makes it; with an empty vocabulary for comparison. Leaving it, until the page is deleted, is
// timed apart.
void BM_SwitchToThePage(benchmark::State& state) {
    VocabularyProgram& running = programWith(static_cast<std::size_t>(state.range(0)));
    Events events;
    double leaving = 0;
    for (auto _ : state) {
        const auto left = std::chrono::steady_clock::now();
        running.store().setPage(SidebarPage::snippets);
        idle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the page left
        leaving = std::max(leaving, millisecondsSince(left));
        events.time(state, running.store(), [&] { running.store().setPage(SidebarPage::vocabulary); });
    }
    events.report(state, running.store());
    state.counters["slowest_leaving_ms"] = leaving;
}
BENCHMARK(BM_SwitchToThePage)
    ->Arg(0)
    ->Arg(kRows)
    ->Arg(kMillion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

// A letter typed at the end of the middle entry's phrase, then erased, one key per iteration; what is typed
// stays in the page until the entry's Save.
void BM_KeystrokeInAnEntry(benchmark::State& state) {
    VocabularyProgram& running = programWith(static_cast<std::size_t>(state.range(0)));
    running.showPage();
    ui::VocabularyEntryCard& card = running.middleCard();
    const QString phrase = card.phraseField()->text();
    QLineEdit& field = *card.phraseField();
    field.setFocus(Qt::MouseFocusReason);
    field.end(false);
    idle();
    Events events;
    bool typed = false;
    for (auto _ : state) {
        events.time(state, running.store(), [&] {
            QKeyEvent press(QEvent::KeyPress, typed ? Qt::Key_Backspace : Qt::Key_S, Qt::NoModifier,
                            typed ? QString() : QStringLiteral("s"));
            QApplication::sendEvent(&field, &press);
        });
        typed = !typed;
        if (field.text() != (typed ? phrase + QStringLiteral("s") : phrase))
            state.SkipWithError("the keystroke did not reach the entry");
    }
    events.report(state, running.store());
}
BENCHMARK(BM_KeystrokeInAnEntry)
    ->Arg(kRows)
    ->Arg(kMillion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->UseManualTime();

// "Add" with a phrase typed in the page's field: the entry is added at the end, shown and saved.
void BM_AddOneEntry(benchmark::State& state) {
    VocabularyProgram& running = programWith(static_cast<std::size_t>(state.range(0)));
    running.showPage();
    Events events;
    int added = 0;
    for (auto _ : state) {
        running.page().phraseField()->setText(QStringLiteral("Corvenna %1").arg(++added));
        idle();
        events.time(state, running.store(), [&] { running.page().addButton()->click(); });
    }
    events.report(state, running.store());
}
BENCHMARK(BM_AddOneEntry)
    ->Arg(kRows)
    ->Arg(kMillion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseManualTime();

// "Remove" on the middle entry's card: the entry is removed, the rows below move up, the library is saved.
void BM_RemoveOneEntry(benchmark::State& state) {
    VocabularyProgram& running = programWith(static_cast<std::size_t>(state.range(0)));
    running.showPage();
    Events events;
    for (auto _ : state) {
        QPushButton& remove = *running.middleCard().removeButton();
        idle();
        events.time(state, running.store(), [&] { remove.click(); });
    }
    events.report(state, running.store());
}
BENCHMARK(BM_RemoveOneEntry)
    ->Arg(kRows)
    ->Arg(kMillion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseManualTime();

// An entry's own Save after a letter typed at the end of the middle entry's phrase (erased again before the
// next Save): the entry is changed where it stands and the library saved.
void BM_SaveOneEntry(benchmark::State& state) {
    VocabularyProgram& running = programWith(static_cast<std::size_t>(state.range(0)));
    running.showPage();
    Events events;
    bool typed = false;
    for (auto _ : state) {
        ui::VocabularyEntryCard& card = running.middleCard();
        QLineEdit& field = *card.phraseField();
        field.end(false);
        QKeyEvent press(QEvent::KeyPress, typed ? Qt::Key_Backspace : Qt::Key_S, Qt::NoModifier,
                        typed ? QString() : QStringLiteral("s"));
        QApplication::sendEvent(&field, &press);
        typed = !typed;
        idle();
        QPushButton& save = *card.saveButton();
        events.time(state, running.store(), [&] { save.click(); });
    }
    events.report(state, running.store());
}
BENCHMARK(BM_SaveOneEntry)
    ->Arg(kRows)
    ->Arg(kMillion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseManualTime();

// Automation's add_vocabulary of a new phrase (argument 0), or its remove_vocabulary of the middle entry by
// id (argument 1), with the page shown: the library changed and saved, the page following it.
void BM_AutomationChangesAnEntry(benchmark::State& state) {
    VocabularyProgram& running = programWith(static_cast<std::size_t>(state.range(0)));
    running.showPage();
    AppStore& store = running.store();
    store.updateLibrary([](LibraryState& library) { library.settings.automationEnabled = true; });
    idle();
    const bool removing = state.range(1) == 1;
    Events events;
    int added = 0;
    bool answered = false;
    for (auto _ : state) {
        AutomationCommand command{platform::Uuid::random(), platform::Date::now().unixSeconds(), {}, {}};
        if (removing) {
            command.action = "remove_vocabulary";
            command.arguments["id"] =
                store.library().vocabulary[store.library().vocabulary.size() / 2].id.string();
        } else {
            command.action = "add_vocabulary";
            command.arguments["phrase"] = "Vellorquin " + std::to_string(++added);
        }
        answered = false;
        events.time(state, store, [&] {
            store.applyAutomation(command, [&](const AutomationReply& reply) { answered = reply.ok; });
        });
        if (!answered)
            state.SkipWithError("the automation's change was not saved");
    }
    events.report(state, store);
}
BENCHMARK(BM_AutomationChangesAnEntry)
    ->Args({kMillion, 0})
    ->Args({kMillion, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseManualTime();

// Quit (Control+Q) with the page shown, until the program has ended: the store's cleanup, the last save and
// the window, store and services going.
void BM_QuitWithThePageShown(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto running = std::make_unique<VocabularyProgram>(static_cast<std::size_t>(state.range(0)));
        state.ResumeTiming();
        running->program().quit();
        state.PauseTiming();
        running.reset(); // its folder
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QuitWithThePageShown)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Start-up on a library of `entries` vocabulary entries, in a process of its own as the user's start is (the
// Home page shown), then opening the Vocabulary page there: the wall time from launching the probe until it
// has printed that the program is idle with its window shown; the probe's own measure from main(), the
// longest turn of the main loop from the window's first showing until then, and the page's opening (until the
// program is idle again, and its longest turn) are counters.
void BM_StartUpAndOpenThePage(benchmark::State& state) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "Library");
    testing_support::writeFile(dir.path() / "Library" / "library.json",
                               libraryWithVocabulary(static_cast<std::size_t>(state.range(0))).encoded());
    platform::SpawnOptions spawn;
    spawn.executable = testing_support::build_paths::kHomeStartProbe;
    spawn.arguments = {dir.path().string(), "--open-vocabulary"};
    spawn.environment = platform::currentEnvironment();
    spawn.environment["QT_QPA_PLATFORM"] = "offscreen";
    spawn.standardOutput = platform::Redirect::pipe();
    double inProcess = 0, opening = 0, startTurn = 0, openingTurn = 0, ignored = 0;
    for (auto _ : state) {
        const auto launched = std::chrono::steady_clock::now();
        platform::Subprocess probe(spawn);
        const platform::ReadResult line = probe.readLine(1024, std::chrono::minutes(5));
        probe.wait();
        if (line.status != platform::IoStatus::ok) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::istringstream(line.bytes) >> inProcess >> ignored >> ignored >> ignored >> ignored >> ignored >>
            ignored >> opening >> ignored >> ignored >> ignored >> startTurn >> openingTurn;
        state.SetIterationTime(millisecondsSince(launched) / 1000.0);
    }
    state.counters["in_process_ms"] = inProcess;
    state.counters["slowest_turn_shown_ms"] = startTurn;
    state.counters["open_page_ms"] = opening;
    state.counters["slowest_turn_open_page_ms"] = openingTurn;
}
BENCHMARK(BM_StartUpAndOpenThePage)
    ->Arg(0)
    ->Arg(kMillion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

} // namespace
