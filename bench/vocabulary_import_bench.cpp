// Importing a vocabulary CSV file of 100,000 rows into a vocabulary of 100,000 entries through the store:
// half the rows name an entry in another letter case (and update it), half are new. The time is from the
// request until the merge is done; the main thread's processor time in that span is what the window waits
// for.
#include "app/core/app_store.h"
#include "app/library/library_vault.h"
#include "app/library/vocabulary_csv.h"
#include "platform/unicode.h"
#include "testing/doubles/app_store_doubles.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/platform/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vellorquin;

constexpr std::size_t kRows = 100'000;

double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string phrase(std::size_t index) {
    return "Straße " + std::to_string(index) + " über";
}

void BM_ImportOneHundredThousandRows(benchmark::State& state) {
    testing_support::TempDir dir;
    testing_support::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    testing_support::ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    testing_support::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
    testing_support::ScopedEnv resources("LUMARET_RESOURCES_DIR", (dir / "resources").c_str());

    LibraryState library;
    std::vector<VocabularyEntry> rows;
    for (std::size_t i = 0; i < kRows; ++i) {
        library.vocabulary.push_back({platform::Uuid::random(), phrase(i), ""});
        // Even rows update an entry (named in capitals, ß as SS), odd rows are new.
        rows.push_back({platform::Uuid::random(),
                        i % 2 == 0 ? platform::unicode::uppercased(phrase(i)) : phrase(kRows + i), "x"});
    }
    testing_support::writeFile(dir / "import.csv", VocabularyCSV::encode(rows));
    const std::string document = library.encoded();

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

        const double before = threadSeconds();
        store->importVocabulary();
        queue.runUntil([&] { return store->vocabularyImportTask().isDone(); });
        mainThread += threadSeconds() - before;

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

} // namespace
