// How soon a quit ends "Encrypt library" of 100,000 history entries (the library generator's): the program
// that the encryption's quit tests start (testing/app_store_encrypt.cpp) encrypts a plain library and gets a
// termination signal at a random instant of the encryption; timed from the signal to the program's end, which
// the quit's 15-second deadline bounds. The argument is the number of busy loops run beside it: under
// `taskset -c 0,1` they load the two processors the program shares with them, as a loaded machine does.
#include "bench/bench_support.h"
#include "platform/private_files.h"
#include "platform/subprocess.h"
#include "testing/build_paths.h"
#include "testing/history_library.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string& encodedLibrary() {
    static const std::string encoded = testing_support::generatedLibrary(100'000).encoded();
    return encoded;
}

// Busy loops on threads of their own while it lives.
class Load {
public:
    explicit Load(int loops) {
        for (int loop = 0; loop < loops; ++loop)
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~Load() {
        stop_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Starts the program on a fresh plain library and waits until it asks for the encryption.
std::unique_ptr<platform::Subprocess> startEncrypting(const bench_support::BenchFolder& folder) {
    const std::filesystem::path library = folder / "Library";
    platform::removeAllIgnoringErrors(library);
    platform::private_files::createDirectories(library);
    platform::private_files::writeAtomically(library / "library.json", encodedLibrary());
    platform::SpawnOptions options;
    options.executable = testing_support::build_paths::kAppStoreEncrypt;
    options.arguments = {library.string(), (folder / "Models").string()};
    options.environment = platform::currentEnvironment();
    options.standardOutput = platform::Redirect::pipe();
    options.standardError = platform::Redirect::file(folder / "said");
    auto program = std::make_unique<platform::Subprocess>(options);
    if (program->readLine(64, std::chrono::minutes(10)).bytes != "encrypting")
        throw std::runtime_error("the program did not begin to encrypt");
    return program;
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_QuitDuringEncryption(benchmark::State& state) {
    bench_support::BenchFolder folder;
    encodedLibrary();
    const Load load(static_cast<int>(state.range(0)));
    // The whole encryption, unstopped: the span the signals are aimed into.
    Clock::duration whole{};
    {
        const auto program = startEncrypting(folder);
        const auto began = Clock::now();
        if (!program->wait().succeeded())
            throw std::runtime_error("the encryption failed");
        whole = Clock::now() - began;
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<double> instant(0, 1);
    std::vector<double> ends;
    for (auto _ : state) {
        state.PauseTiming();
        const auto program = startEncrypting(folder);
        std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(whole * instant(random)));
        state.ResumeTiming();
        const auto signalled = Clock::now();
        program->terminate();
        const platform::ExitStatus status = program->wait();
        ends.push_back(milliseconds(Clock::now() - signalled));
        state.SetIterationTime(ends.back() / 1000);
        if (!status.succeeded())
            throw std::runtime_error("the quit did not end well");
    }
    state.counters["encryption_ms"] = milliseconds(whole);
    state.counters["stop_to_end_max_ms"] = *std::max_element(ends.begin(), ends.end());
    state.counters["library_mib"] = static_cast<double>(encodedLibrary().size()) / (1 << 20);
}
BENCHMARK(BM_QuitDuringEncryption)
    ->Arg(0)
    ->Arg(16)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace
