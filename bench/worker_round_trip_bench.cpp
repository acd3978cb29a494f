// One audio window through the resident worker, which keeps its model loaded, against a cold run of
// whisper-cli on the same audio (start, load the model, transcribe, write its JSON, exit), both on the tiny
// test model. The counter "cold_over_resident" says how many times longer the cold run takes; it is what
// keeping the worker resident saves on every live window.

#include "app/transcription/local_process.h"
#include "app/transcription/local_whisper_runtime.h"
#include "app/transcription/resident_whisper_process.h"
#include "bench/bench_support.h"
#include "platform/audio/wav_writer.h"
#include "platform/resources.h"
#include "platform/subprocess.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 16'000;
constexpr double kSeconds = 3.0;

std::filesystem::path requireFolder(std::optional<std::filesystem::path> folder, const char* what) {
    if (!folder)
        throw std::runtime_error(std::string(what) + " not found; run the benchmark from the build tree");
    return *folder;
}

// The programs, a tiny model and the audio, made once in a private temporary folder.
class Inputs {
public:
    Inputs() {
        const std::filesystem::path resources =
            requireFolder(platform::Resources::folder(), "resources folder");
        worker_ = requireFolder(vellorquin::LocalWhisperRuntime::executable(), "vellorquin-live");
        whisperCli_ = resources / "bin" / "whisper-cli";
        // From a build, the model generator sits in the same tree as the resources folder.
        const std::filesystem::path generator =
            resources.parent_path() / "testing" / "make_tiny_whisper_model";
        model_ = folder_ / "ggml-tiny-test.bin";
        platform::SpawnOptions options;
        options.executable = generator.string();
        options.arguments = {model_.string()};
        options.environment = {{"PATH", "/usr/bin:/bin"}};
        platform::Subprocess make(options);
        if (!make.wait().succeeded())
            throw std::runtime_error("the tiny model could not be made");

        // A voiced, changing signal, so the decoder has work to do on both sides.
        samples_.resize(static_cast<std::size_t>(kSeconds * kRate));
        for (std::size_t i = 0; i < samples_.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            samples_[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * (180 + 40 * t) * t) +
                                             0.1 * std::sin(2 * std::numbers::pi * 720 * t));
        }
        platform::audio::WavWriter writer(wav(), kRate, 1, platform::audio::WavSampleFormat::int16);
        writer.write(samples_);
        writer.close();
    }
    const std::filesystem::path& folder() const { return folder_.path(); }
    const std::filesystem::path& worker() const { return worker_; }
    const std::filesystem::path& whisperCli() const { return whisperCli_; }
    const std::filesystem::path& model() const { return model_; }
    std::filesystem::path wav() const { return folder_ / "window.wav"; }
    const std::vector<float>& samples() const { return samples_; }

private:
    bench_support::BenchFolder folder_;
    std::filesystem::path worker_;
    std::filesystem::path whisperCli_;
    std::filesystem::path model_;
    std::vector<float> samples_;
};

const Inputs& inputs() {
    static const Inputs made;
    return made;
}

// The resident worker, loaded once and ready, as live recognition keeps it.
vellorquin::ResidentWhisperProcess& residentWorker() {
    static const auto worker = [] {
        auto process = std::make_unique<vellorquin::ResidentWhisperProcess>(inputs().worker(),
                                                                            inputs().model().string(), "en");
        process->waitUntilReady();
        return process;
    }();
    return *worker;
}

double residentRoundTrip() {
    const auto start = Clock::now();
    const auto reply = residentWorker().infer(inputs().samples());
    benchmark::DoNotOptimize(reply);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The file transcription's arguments for one chunk, with the process runner the application uses.
double coldWhisperCliRun() {
    const std::filesystem::path out = inputs().folder() / "cold";
    std::filesystem::create_directories(out);
    const auto start = Clock::now();
    vellorquin::LocalProcess::run(inputs().whisperCli().string(),
                                  {"-m", inputs().model().string(), "-f", inputs().wav().string(), "-oj",
                                   "-ml", "1", "-sow", "-of", (out / "chunk").string(), "-l", "en", "-nt"},
                                  out, {});
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ResidentWorkerRoundTrip(benchmark::State& state) {
    residentWorker();
    for (auto _ : state)
        residentRoundTrip();
    state.counters["audio_seconds"] = kSeconds;
}

void BM_ColdWhisperCliRun(benchmark::State& state) {
    inputs();
    for (auto _ : state)
        coldWhisperCliRun();
    state.counters["audio_seconds"] = kSeconds;
}

// Both in turn, timed by hand, for the ratio.
void BM_ColdOverResident(benchmark::State& state) {
    residentWorker();
    double resident = 0;
    double cold = 0;
    for (auto _ : state) {
        resident += residentRoundTrip();
        cold += coldWhisperCliRun();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["resident_ms"] = 1000 * resident / n;
    state.counters["cold_ms"] = 1000 * cold / n;
    state.counters["cold_over_resident"] = cold / resident;
}

} // namespace

BENCHMARK(BM_ResidentWorkerRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ColdWhisperCliRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ColdOverResident)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
