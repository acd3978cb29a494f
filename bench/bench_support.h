#pragma once

#include "platform/file_removal.h"
#include "platform/neural/backend.h"
#include "platform/neural/onnx/onnx_backend.h"
#include "testing/platform/audio/test_media.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

// What the benchmark programs share: a private folder for their inputs, a recording made by ffmpeg, the
// real-time counters and the process's anonymous memory.
namespace bench_support {

// A private temporary folder (in $TMPDIR, else /tmp), removed with everything in it when the object ends.
class BenchFolder {
public:
    BenchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumaret-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~BenchFolder() { platform::removeAllIgnoringErrors(path_); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A stereo recording of pink noise under a 220 Hz tone, a speech-like level so that a codec has real work to
// do, written by ffmpeg with the output options `codec` (for example {"-c:a", "pcm_s16le"}).
inline void makeNoiseUnderTone(const std::filesystem::path& file, int seconds, int rate,
                               const std::vector<std::string>& codec) {
    const std::string length = std::to_string(seconds);
    const std::string sampleRate = std::to_string(rate);
    std::vector<std::string> arguments{"-f",
                                       "lavfi",
                                       "-i",
                                       "anoisesrc=d=" + length + ":c=pink:r=" + sampleRate + ":a=0.1",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=frequency=220:sample_rate=" + sampleRate + ":duration=" + length,
                                       "-filter_complex",
                                       "amix=inputs=2,aformat=channel_layouts=stereo"};
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    arguments.push_back(file.string());
    platform::audio::test_media::ffmpeg(arguments);
}

// The counters "rtf", processing time divided by audio time (below 1 is faster than real time), and
// "x_realtime", its inverse, for `busySeconds` of processing over all iterations of `audioSeconds` each.
// Writes the named sets of the shared model generator into `out` unless an earlier run finished writing them
// (its ".complete" marker); `what` names them in the error.
inline void writeGeneratedModelsOnce(const std::filesystem::path& out, const std::string& generator,
                                     const std::string& sets, const std::string& what) {
    if (std::filesystem::exists(out / ".complete"))
        return;
    const std::string command = "/usr/bin/python3 -B '" + generator + "' '" + out.string() + "' " + sets;
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("could not write the " + what);
}

inline void reportRealTime(benchmark::State& state, double busySeconds, double audioSeconds) {
    const double audio = audioSeconds * static_cast<double>(state.iterations());
    state.counters["rtf"] = busySeconds / audio;
    state.counters["x_realtime"] = audio / busySeconds;
}

// The processor time the calling thread has used, in seconds: unlike the wall clock, it leaves out the time
// the thread waits for a processor on a busy machine, and the time it waits for other threads.
inline double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The process's anonymous resident memory (RssAnon of /proc/self/status) in kilobytes; 0 when unknown.
inline std::int64_t rssAnonKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("RssAnon:"))
            return std::stoll(line.substr(8));
    }
    return 0;
}

// The highest RssAnon while it lives, sampled every 5 ms from its start.
class PeakMemory {
public:
    PeakMemory() : baseline_(rssAnonKilobytes()), highest_(baseline_) {
        sampler_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                highest_ = std::max<std::int64_t>(highest_, rssAnonKilobytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // Stops sampling; the peak in kilobytes, and its rise above the start in megabytes.
    std::int64_t peakKilobytes() {
        sampler_.request_stop();
        if (sampler_.joinable())
            sampler_.join();
        highest_ = std::max<std::int64_t>(highest_, rssAnonKilobytes());
        return highest_;
    }
    double beyondStartMB() { return static_cast<double>(peakKilobytes() - baseline_) / 1024.0; }

private:
    std::int64_t baseline_;
    std::atomic<std::int64_t> highest_;
    std::jthread sampler_;
};

// Runs the work while the sampler above watches; the highest anonymous resident memory seen, in kilobytes.
template <class Work> std::int64_t peakRssAnonDuring(Work&& work) {
    PeakMemory memory;
    std::forward<Work>(work)();
    return memory.peakKilobytes();
}

// Time inside the models' predictions, as the runtime back end runs them: a set copied by timedSet() runs
// through the ONNX back end with every prediction timed (the layer's own checks around a prediction count as
// outside, so a share of wall time made from it is a lower bound).
inline std::atomic<std::int64_t> predictionNanoseconds{0};
// The part of it spent in predictions given a state (a decoder's steps).
inline std::atomic<std::int64_t> statefulPredictionNanoseconds{0};
// Predictions of model folders named "Preprocessor.mlmodelc" (one a window for the recognisers that have
// one).
inline std::atomic<std::int64_t> preprocessorRuns{0};

class TimedProgram : public platform::neural::ModelProgram {
public:
    TimedProgram(std::unique_ptr<platform::neural::ModelProgram> inner, bool countsWindows)
        : inner_(std::move(inner)), countsWindows_(countsWindows) {}
    const platform::neural::ModelDescription& description() const override { return inner_->description(); }
    const void* stateDomain() const override { return inner_->stateDomain(); }
    platform::neural::FeatureMap predict(const platform::neural::FeatureProvider& inputs,
                                         platform::neural::State* state) const override {
        return timed([&] { return inner_->predict(inputs, state); }, state != nullptr);
    }
    platform::neural::FeatureMap
    predictWithOptions(const platform::neural::FeatureProvider& inputs, platform::neural::State* state,
                       const platform::neural::PredictionOptions& options) const override {
        return timed([&] { return inner_->predictWithOptions(inputs, state, options); }, state != nullptr);
    }

private:
    template <class Run> platform::neural::FeatureMap timed(Run&& run, bool stateful) const {
        const auto start = std::chrono::steady_clock::now();
        auto outputs = run();
        const auto took =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        predictionNanoseconds += took;
        if (stateful)
            statefulPredictionNanoseconds += took;
        if (countsWindows_)
            ++preprocessorRuns;
        return outputs;
    }

    std::unique_ptr<platform::neural::ModelProgram> inner_;
    bool countsWindows_;
};

// Loads folders holding "timed-model.txt" (the path of an ONNX model folder, then a thread count, 0 to keep
// the caller's) through the ONNX back end, timed.
class TimedBackend : public platform::neural::Backend {
public:
    std::string_view name() const override { return "timed"; }
    bool canLoad(const std::filesystem::path& folder) const override {
        return std::filesystem::exists(folder / "timed-model.txt");
    }
    std::unique_ptr<platform::neural::ModelProgram>
    load(const std::filesystem::path& folder,
         const platform::neural::ModelConfiguration& configuration) const override {
        std::ifstream in(folder / "timed-model.txt");
        std::string real;
        std::getline(in, real);
        int threads = 0;
        in >> threads;
        auto used = configuration;
        if (threads > 0)
            used.threadCount = threads;
        return std::make_unique<TimedProgram>(platform::neural::OnnxBackend().load(real, used),
                                              folder.filename() == "Preprocessor.mlmodelc");
    }
    bool canCompile(const std::filesystem::path&) const override { return false; }
    void compile(const std::filesystem::path&, const std::filesystem::path&) const override {}
};

// A copy of the set whose model folders ("*.mlmodelc", at any depth) point at the real ones through the
// timed back end, on `threads` threads each (0: as the loader asks); other files are copied.
inline std::filesystem::path timedSet(const std::filesystem::path& set, const std::filesystem::path& into,
                                      int threads = 0) {
    static const bool registered = [] {
        platform::neural::registerBackend(std::make_shared<TimedBackend>());
        return true;
    }();
    static_cast<void>(registered);
    std::filesystem::create_directories(into);
    for (const auto& entry : std::filesystem::directory_iterator(set)) {
        const auto target = into / entry.path().filename();
        if (entry.is_directory() && entry.path().extension() == ".mlmodelc") {
            std::filesystem::create_directories(target);
            std::ofstream(target / "timed-model.txt") << entry.path().string() << "\n" << threads << "\n";
        } else if (entry.is_directory()) {
            timedSet(entry.path(), target, threads);
        } else {
            std::filesystem::copy_file(entry.path(), target,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    return into;
}

} // namespace bench_support
