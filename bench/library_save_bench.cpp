// Saving and loading a library of 100,000 history entries (the library generator's): the main thread's share
// of one dictation's saves, a save and a load of the plain file and of the vault, and decoding the document.
#include "app/library/library_state.h"
#include "app/library/library_vault.h"
#include "app/library/library_writer.h"
#include "bench/bench_support.h"
#include "platform/crypto.h"
#include "testing/history_library.h"
#include "testing/platform/manual_main_queue.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using vellorquin::LibraryState;
using vellorquin::LibraryVault;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEntries = 100'000;

const LibraryState& library() {
    static const LibraryState generated = testing_support::generatedLibrary(kEntries);
    return generated;
}

const std::string& encodedLibrary() {
    static const std::string encoded = library().encoded();
    return encoded;
}

// A library folder whose vault key lives in memory; plain until `encrypted` turns encryption on.
struct Folder {
    bench_support::BenchFolder dir;
    std::string key = platform::crypto::randomBytes(platform::crypto::kAes256KeySize);
    LibraryVault vault{dir / "Library",
                       [this](platform::UnlockPrompt) -> std::optional<std::string> { return key; }, nullptr};

    explicit Folder(bool encrypted) {
        vault.save(encodedLibrary());
        if (encrypted)
            vault.enableEncryption();
    }
};

// The main thread's part of the three saves of a dictation (its placeholder, its first text, its final text):
// each changes the entry in the history shown, builds the document from the last saved one and that history,
// and hands it to the writer. The writer's thread encodes and writes meanwhile; its time is not the main
// thread's.
void BM_DictationSavesOnTheMainThread(benchmark::State& state) {
    Folder folder(state.range(0) != 0);
    platform::ManualMainQueue queue;
    vellorquin::LibraryWriter writer(queue, folder.vault);
    auto lastSaved = std::make_shared<const LibraryState>(library());
    LibraryState shown = library();
    for (auto _ : state) {
        Clock::duration mainThread{};
        for (int save = 0; save < 3; ++save) {
            const auto start = Clock::now();
            if (save == 0)
                shown.history.insert(shown.history.begin(), vellorquin::Transcript{});
            shown.history.edit(0, [save](vellorquin::Transcript& entry) {
                entry.text = "Dictated text, version " + std::to_string(save) + ".";
            });
            lastSaved = std::make_shared<const LibraryState>(lastSaved->withHistory(shown.history));
            writer.save(lastSaved);
            mainThread += Clock::now() - start;
            queue.runUntilIdle(); // the writer's work, while the dictation goes on
        }
        state.SetIterationTime(std::chrono::duration<double>(mainThread).count());
    }
    state.SetLabel(state.range(0) != 0 ? "vault" : "plain");
}
BENCHMARK(BM_DictationSavesOnTheMainThread)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// How soon the newest state is on disk after the last change, against one whole save (encoding and writing)
// of the same document alone: a change that finds the writer idle, and one that arrives halfway through the
// save of the change before it, which the writer finishes first.
void BM_NewestStateOnDisk(benchmark::State& state) {
    Folder folder(state.range(0) != 0);
    const bool whileWriting = state.range(1) != 0;
    platform::ManualMainQueue queue;
    vellorquin::LibraryWriter writer(queue, folder.vault);
    LibraryState shown = library();
    const auto change = [&](int version) {
        shown.history.edit(0, [version](vellorquin::Transcript& entry) {
            entry.text = "Dictated text, version " + std::to_string(version) + ".";
        });
        writer.save(std::make_shared<const LibraryState>(shown));
        queue.runUntilIdle(); // the turn ends: the writer takes the document
    };
    shown.history.insert(shown.history.begin(), vellorquin::Transcript{});
    Clock::duration oneSave{}, newest{};
    int version = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        change(++version);
        writer.waitUntilWritten();
        oneSave += Clock::now() - start;
        queue.runUntilIdle();

        if (whileWriting) {
            change(++version);
            std::this_thread::sleep_for((Clock::now() - start) / 2);
        }
        start = Clock::now();
        change(++version);
        writer.waitUntilWritten();
        newest += Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        queue.runUntilIdle();
    }
    if (folder.vault.load() != shown.encoded())
        state.SkipWithError("the file does not hold the newest state");
    state.counters["one_save_ms"] =
        std::chrono::duration<double, std::milli>(oneSave).count() / static_cast<double>(state.iterations());
    state.counters["in_one_saves"] = std::chrono::duration<double>(newest) / oneSave;
    state.SetLabel(std::string(state.range(0) != 0 ? "vault" : "plain") +
                   (whileWriting ? ", during a save" : ", writer idle"));
}
BENCHMARK(BM_NewestStateOnDisk)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A snapshot of the library as a save takes it, and its release, with no writer at work.
void BM_SnapshotOfTheLibrary(benchmark::State& state) {
    library(); // generated before the clock starts
    for (auto _ : state) {
        auto snapshot = std::make_shared<const LibraryState>(library());
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_SnapshotOfTheLibrary)->Unit(benchmark::kMillisecond);

// One save of the encoded document as the writer does it: into the vault's buffer, then to disk.
void BM_Save(benchmark::State& state) {
    Folder folder(state.range(0) != 0);
    for (auto _ : state) {
        std::string buffer(LibraryVault::kBufferPrefix, '\0');
        buffer.reserve(LibraryVault::kBufferPrefix + encodedLibrary().size() + LibraryVault::kBufferSuffix);
        buffer += encodedLibrary();
        folder.vault.saveBuffer(buffer);
    }
    state.SetLabel(state.range(0) != 0 ? "vault" : "plain");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encodedLibrary().size()));
}
BENCHMARK(BM_Save)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

// One load of the document's bytes, as start-up reads them.
void BM_Load(benchmark::State& state) {
    Folder folder(state.range(0) != 0);
    for (auto _ : state) {
        std::optional<std::string> bytes = folder.vault.load();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(state.range(0) != 0 ? "vault" : "plain");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encodedLibrary().size()));
}
BENCHMARK(BM_Load)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

// Start-up's load: the bytes, then the document decoded from them.
void BM_LoadAndDecode(benchmark::State& state) {
    Folder folder(state.range(0) != 0);
    for (auto _ : state) {
        LibraryState document = LibraryState::decode(folder.vault.load().value());
        benchmark::DoNotOptimize(document);
    }
    state.SetLabel(state.range(0) != 0 ? "vault" : "plain");
}
BENCHMARK(BM_LoadAndDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Decoding the document's text alone: as start-up does it, and through a parsed tree, as it was done before.
void BM_Decode(benchmark::State& state) {
    const bool throughTree = state.range(0) != 0;
    encodedLibrary(); // generated before the clock runs
    for (auto _ : state) {
        LibraryState document = throughTree ? LibraryState::decodeThroughTree(encodedLibrary())
                                            : LibraryState::decode(encodedLibrary());
        benchmark::DoNotOptimize(document);
    }
    state.SetLabel(throughTree ? "through a tree" : "direct");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encodedLibrary().size()));
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The writer's whole save of the document: encoding it from the snapshot, then the save above; and, for
// comparison, the same text written from the document's tree.
void BM_EncodeLibrary(benchmark::State& state) {
    const bool throughTree = state.range(0) != 0;
    library(); // generated before the clock runs
    std::size_t size = 0;
    for (auto _ : state) {
        std::string buffer(LibraryVault::kBufferPrefix, '\0');
        if (throughTree)
            platform::appendJson(buffer, library().toJson(), {.pretty = true});
        else
            library().encodeInto(buffer);
        size = buffer.size();
        benchmark::DoNotOptimize(buffer);
    }
    state.SetLabel(throughTree ? "through a tree" : "direct");
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodeLibrary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
