// Automatic configuration sync with a 10,000-entry vocabulary: a tick that finds nothing changed (every 2 s
// while the application runs), a tick that publishes a local edit and a tick that applies a remote one.
#include "app/sync/shared_folder_configuration_sync.h"
#include "bench/bench_support.h"
#include "testing/platform/manual_main_queue.h"

#include <benchmark/benchmark.h>
#include <stdexcept>
#include <string>

namespace {

using vellorquin::ConfigurationSyncService;
using vellorquin::LibraryState;
using vellorquin::SharedFolderConfigurationSync;
using vellorquin::VocabularyEntry;

LibraryState largeLibrary() {
    LibraryState library;
    for (int index = 0; index < 10'000; ++index)
        library.vocabulary.push_back(
            {platform::Uuid::random(), "term " + std::to_string(index), "Term " + std::to_string(index)});
    return library;
}

// One computer running automatic sync against a shared folder; `library` stands for its saved library.
struct Session {
    explicit Session(const std::filesystem::path& root)
        : folder(root / "Shared"), sync(queue, vellorquin::FolderInLibrary{root, "State"}) {
        std::filesystem::create_directories(folder);
    }
    void start(ConfigurationSyncService::InitialChoice choice) {
        sync.startAutomatic(
            folder, choice, [this] { return library; },
            [this](const LibraryState& incoming) { library = incoming; },
            [this](const std::string& text) { status = text; });
        if (!sync.automaticRunning())
            throw std::runtime_error("automatic sync did not start: " + status);
    }
    // The poll that the 2-second timer runs.
    void tick() { sync.pollAutomatic(); }

    platform::ManualMainQueue queue;
    std::filesystem::path folder;
    SharedFolderConfigurationSync sync;
    LibraryState library = largeLibrary();
    std::string status;
};

void BM_UnchangedTick(benchmark::State& state) {
    bench_support::BenchFolder dir;
    Session session(dir.path());
    session.start(ConfigurationSyncService::InitialChoice::thisMac);
    for (auto _ : state)
        session.tick();
    if (session.status != "Automatic configuration sync is on")
        state.SkipWithError(session.status.c_str());
}
BENCHMARK(BM_UnchangedTick)->Unit(benchmark::kMillisecond);

void BM_PublishingTick(benchmark::State& state) {
    bench_support::BenchFolder dir;
    Session session(dir.path());
    session.start(ConfigurationSyncService::InitialChoice::thisMac);
    int edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        session.library.vocabulary.edit(
            0, [&](VocabularyEntry& entry) { entry.replacement = "edit " + std::to_string(++edit); });
        state.ResumeTiming();
        session.tick();
    }
    if (session.status != "Configuration published automatically")
        state.SkipWithError(session.status.c_str());
}
BENCHMARK(BM_PublishingTick)->Unit(benchmark::kMillisecond);

void BM_ApplyingTick(benchmark::State& state) {
    bench_support::BenchFolder dir;
    Session here(dir.path());
    here.start(ConfigurationSyncService::InitialChoice::thisMac);
    platform::ManualMainQueue queue;
    SharedFolderConfigurationSync elsewhere(queue, vellorquin::FolderInLibrary{dir.path(), "ElsewhereState"});
    LibraryState theirs = here.library;
    int edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        theirs.vocabulary.edit(
            1, [&](VocabularyEntry& entry) { entry.replacement = "their edit " + std::to_string(++edit); });
        elsewhere.inspect(here.folder);
        elsewhere.push(theirs, here.folder);
        state.ResumeTiming();
        here.tick();
    }
    if (here.status != "Shared configuration applied automatically")
        state.SkipWithError(here.status.c_str());
}
BENCHMARK(BM_ApplyingTick)->Unit(benchmark::kMillisecond);

} // namespace
