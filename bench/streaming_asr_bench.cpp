// The streaming recognisers on a minute of tone-script audio (testing/streaming_tone_script.h), every model
// on one thread. The unified recognisers run on the tiny script set and on the random-weight set of the real
// widths (the on-request set "parakeet_unified_real_width", about 18 MB, whose random layers leave the script
// decodable); the end-of-utterance and English Nemotron recognisers on their tiny script sets at each chunk
// size; the multilingual chunk loop on its tiny set, per frame and speculative, with the next chunk encoded
// ahead or in line, the multilingual recogniser on the same set (language tags and all), and the start of
// one more multilingual stream from its folder or from a preloaded shared set; and the memory of an hour-long
// multilingual stream:
//   rtf       wall time per audio time (below 1 is faster than real time)
//   streaming in 160-ms buffers, each followed by processing of what is buffered, then finish(); the offline
//             recogniser transcribes the whole minute at once.
//   calls     (multilingual) encoder calls per chunk and speculative windows per encoder frame
//   latency   (multilingual recogniser) milliseconds from the call whose audio completes a chunk to the
//   partial
//             text of that chunk, median and 99th percentile
//   start_ms  (stream start) milliseconds until a new multilingual stream is ready
//   rss_60_vs_10_min_MB  (hour-long stream) anonymous resident memory after 60 minutes minus after 10
// A run whose text is not the script's stops with an error: a fast wrong decoder measures nothing.
#include "bench_support.h"
#include "engine/asr/multilingual/multilingual_chunk_loop.h"
#include "engine/asr/multilingual/streaming_nemotron_multilingual_asr_manager.h"
#include "engine/asr/streaming/streaming_eou_asr_manager.h"
#include "engine/asr/streaming/streaming_nemotron_asr_manager.h"
#include "engine/asr/streaming/streaming_unified_asr_manager.h"
#include "engine/asr/streaming/unified_asr_manager.h"
#include "engine/foundation/app_logger.h"
#include "testing/build_paths.h"
#include "testing/streaming_tone_script.h"
#include "testing/test_models.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSeconds = 60.0;

platform::neural::ModelConfiguration oneThread() {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    configuration.threadCount = 1;
    return configuration;
}

std::filesystem::path setFolder(const std::string& which) {
    if (which == "script")
        return testing_support::onnxTestModel("parakeet_unified");
    return std::filesystem::path(testing_support::build_paths::kBenchOnnxModels) /
           "parakeet_unified_real_width";
}

// Two seconds of noise, then codes 14...30 in turn with a silent frame between, to the end of the minute.
const testing_support::StreamingToneScript& script() {
    static const auto made = [] {
        testing_support::StreamingToneScript audio(static_cast<std::int64_t>(kSeconds / 0.08));
        std::vector<int> codes;
        for (int i = 0; i < 350; ++i)
            codes.push_back(14 + i % 17);
        audio.sentence(25, codes);
        return audio;
    }();
    return made;
}

// Feeds the minute in 160-ms buffers, each followed by processing, and checks the final text.
void streamScript(benchmark::State& state, corvenna::StreamingAsrManager& manager, const char* failure) {
    const auto& audio = script().samples();
    const std::string expected = testing_support::toneText(script().expectedTokens);
    double wall = 0;
    for (auto _ : state) {
        manager.reset();
        const auto start = Clock::now();
        for (std::size_t at = 0; at < audio.size(); at += 2560) {
            manager.appendAudio(
                {corvenna::AudioFormat::monoFloat(16000),
                 std::span(audio).subspan(at, std::min<std::size_t>(2560, audio.size() - at))});
            manager.processBufferedAudio();
        }
        const auto text = manager.finish();
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        if (text != expected) {
            state.SkipWithError(failure);
            return;
        }
    }
    bench_support::reportRealTime(state, wall, kSeconds);
}

void EndOfUtterance(benchmark::State& state, corvenna::StreamingChunkSize size) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    corvenna::StreamingEouAsrManager manager(oneThread(), size, 1280, false, false);
    manager.loadModels(testing_support::onnxTestModel("streaming_eou") /
                       std::string(corvenna::info(size).modelSubdirectory));
    streamScript(state, manager, "the end-of-utterance recogniser did not decode the script");
}
BENCHMARK_CAPTURE(EndOfUtterance, ms160, corvenna::StreamingChunkSize::ms160)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(EndOfUtterance, ms320, corvenna::StreamingChunkSize::ms320)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(EndOfUtterance, ms1280, corvenna::StreamingChunkSize::ms1280)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void Nemotron(benchmark::State& state, std::string set) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    corvenna::StreamingNemotronAsrManager manager(oneThread());
    manager.loadModels(testing_support::onnxTestModel("nemotron_streaming") / set);
    streamScript(state, manager, "the Nemotron recogniser did not decode the script");
}
BENCHMARK_CAPTURE(Nemotron, ms560, std::string("560ms"))
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Nemotron, ms1120, std::string("1120ms"))
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Nemotron, ms2240, std::string("2240ms"))
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void Multilingual(benchmark::State& state, bool speculative, bool nextChunkEncode) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    const auto folder = testing_support::onnxTestModel("multilingual_decoding");
    const auto load = [&](const char* name) {
        return platform::neural::Model::load(folder / name, oneThread());
    };
    corvenna::MultilingualChunkLoop::Models models{
        load("encoder.mlmodelc"),
        {load("decoder_joint_noencproj.mlmodelc"), load("decoder_joint_argmax.mlmodelc"),
         load("decoder_joint.mlmodelc"), load("decoder.mlmodelc"), load("joint.mlmodelc"),
         load("joint_noencproj_batched.mlmodelc")}};
    corvenna::MultilingualChunkLoopConfig config;
    config.cacheChannelShape = {1, 2, 4, 16};
    config.cacheTimeShape = {1, 2, 16, 3};
    corvenna::MultilingualChunkLoopSettings settings;
    settings.speculative = speculative;
    settings.nextChunkEncode = nextChunkEncode;
    settings.blankRescueEnabled = false;
    const auto decodeText = [](std::span<const std::int64_t> ids) {
        return testing_support::toneText(std::vector<std::int64_t>(ids.begin(), ids.end()));
    };
    const auto& audio = script().samples();
    const std::size_t chunk = static_cast<std::size_t>(config.chunkMelFrames * 160);
    double wall = 0;
    corvenna::MultilingualChunkLoop::Counters counters;
    for (auto _ : state) {
        corvenna::MultilingualChunkLoop loop(config, models, decodeText, settings);
        const auto start = Clock::now();
        for (std::size_t at = 0; at + chunk <= audio.size(); at += chunk) {
            std::optional<std::span<const float>> next;
            if (at + 2 * chunk <= audio.size())
                next = std::span(audio).subspan(at + chunk, chunk);
            loop.processChunk(std::span(audio).subspan(at, chunk), next);
        }
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        counters = loop.counters();
        if (loop.accumulatedTokenIds() != script().expectedTokens) {
            state.SkipWithError("the multilingual chunk loop did not decode the script");
            return;
        }
    }
    bench_support::reportRealTime(state, wall, kSeconds);
    state.counters["encoder_calls_per_chunk"] =
        static_cast<double>(counters.encoderCalls) / static_cast<double>(counters.processedChunks);
    state.counters["windows_per_frame"] = static_cast<double>(counters.speculative.windowsTotal) /
                                          static_cast<double>(counters.absoluteFrameBase);
}
BENCHMARK_CAPTURE(Multilingual, perFrame, false, true)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Multilingual, speculative, true, true)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Multilingual, speculativeInLine, true, false)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void MultilingualRecogniser(benchmark::State& state) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    corvenna::StreamingNemotronMultilingualAsrManager manager(oneThread());
    manager.loadModels(testing_support::onnxTestModel("multilingual_decoding"));
    std::vector<std::int64_t> lexical; // code 30 is the set's language tag "<en>": never in the text
    for (const auto token : script().expectedTokens) {
        if (token != 30)
            lexical.push_back(token);
    }
    const std::string expected = testing_support::toneText(lexical);
    const auto& audio = script().samples();
    Clock::time_point callStart;
    std::vector<double> latencies;
    manager.setPartialCallback([&](const std::string&) {
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - callStart).count());
    });
    double wall = 0;
    for (auto _ : state) {
        manager.reset();
        const auto start = Clock::now();
        for (std::size_t at = 0; at < audio.size(); at += 2560) {
            callStart = Clock::now();
            manager.process(std::span(audio).subspan(at, std::min<std::size_t>(2560, audio.size() - at)));
        }
        const auto text = manager.finish();
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        if (text != expected || manager.detectedLanguage() != "en") {
            state.SkipWithError("the multilingual recogniser did not decode the script");
            return;
        }
    }
    bench_support::reportRealTime(state, wall, kSeconds);
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["latency_median_ms"] = latencies[latencies.size() / 2];
        state.counters["latency_p99_ms"] =
            latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
}
BENCHMARK(MultilingualRecogniser)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// One multilingual stream of an hour (the minute of the script again and again, one utterance): the anonymous
// resident memory after 60 minutes against after 10, beyond the one minute of input held (goal: under 16 MB
// more), and the whole hour's token count checked.
void MultilingualLongStreamMemory(benchmark::State& state) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    corvenna::StreamingNemotronMultilingualAsrManager manager(oneThread());
    manager.loadModels(testing_support::onnxTestModel("multilingual_decoding"));
    const auto& audio = script().samples();
    const auto perMinute = static_cast<std::int64_t>(script().expectedTokens.size());
    for (auto _ : state) {
        manager.reset();
        std::int64_t afterTen = 0;
        for (int minute = 1; minute <= 60; ++minute) {
            for (std::size_t at = 0; at < audio.size(); at += 2560)
                manager.process(std::span(audio).subspan(at, std::min<std::size_t>(2560, audio.size() - at)));
            if (minute == 10)
                afterTen = bench_support::rssAnonKilobytes();
        }
        const auto afterSixty = bench_support::rssAnonKilobytes();
        manager.finish();
        // The minute's tokens each time; the tone held across a minute's seam may count once less.
        if (manager.lastDecodeStats().tokenCount < 60 * (perMinute - 1)) {
            state.SkipWithError("the hour-long multilingual stream lost tokens");
            return;
        }
        state.counters["rss_60_vs_10_min_MB"] = static_cast<double>(afterSixty - afterTen) / 1024.0;
    }
}
BENCHMARK(MultilingualLongStreamMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Starting one more multilingual stream: a recogniser that loads (and warms) its own copy of the folder's
// models against one that takes them from a set preloaded once. The stream decodes a second of the script so
// that a start which gives no working stream fails the run.
void MultilingualStreamStart(benchmark::State& state, bool shared) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    const auto folder = testing_support::onnxTestModel("multilingual_decoding");
    const auto set = corvenna::StreamingNemotronMultilingualAsrManager::preloadShared(folder, oneThread());
    testing_support::StreamingToneScript probe(14);
    probe.tone(3, 21);
    double wall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        corvenna::StreamingNemotronMultilingualAsrManager manager(oneThread());
        if (shared)
            manager.loadFromShared(set);
        else
            manager.loadModels(folder);
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        manager.process(probe.samples());
        if (manager.finish() != "w21") {
            state.SkipWithError("the new multilingual stream did not decode");
            return;
        }
    }
    state.counters["start_ms"] = 1000 * wall / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(MultilingualStreamStart, ownModels, false)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MultilingualStreamStart, sharedSet, true)->Iterations(20)->Unit(benchmark::kMillisecond);

void Streaming(benchmark::State& state, std::string which) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    corvenna::StreamingUnifiedAsrManager manager(oneThread());
    manager.loadModels(setFolder(which));
    streamScript(state, manager, "the streaming recogniser did not decode the script");
}
BENCHMARK_CAPTURE(Streaming, script, std::string("script"))
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Streaming, realWidth, std::string("realWidth"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void Offline(benchmark::State& state, std::string which) {
    corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::warning);
    corvenna::UnifiedAsrManager manager(oneThread());
    manager.loadModels(setFolder(which));
    const auto& audio = script().samples();
    const std::string expected = testing_support::toneText(script().expectedTokens);
    double wall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto text = manager.transcribe(std::span<const float>(audio));
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        if (text != expected) {
            state.SkipWithError("the offline recogniser did not decode the script");
            return;
        }
    }
    bench_support::reportRealTime(state, wall, kSeconds);
}
BENCHMARK_CAPTURE(Offline, script, std::string("script"))
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Offline, realWidth, std::string("realWidth"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
