// Meetings: the caption latency of a warm on-device translation session and its start; speaker turns of a
// 10-minute meeting through the labelling service against the diarizer alone, split into the model folder's
// check, the first load and later calls (goal: later calls add under 5 % to the diarizer); and labelling
// 1,000 transcript segments with 1,000 speaker turns.
#include "app/meetings/engine_offline_diarization_service.h"
#include "app/meetings/hub_diarization_model_service.h"
#include "app/meetings/speaker_transcript_alignment.h"
#include "bench_support.h"
#include "engine/diarization/offline/offline_diarizer_manager.h"
#include "engine/foundation/app_logger.h"
#include "platform/apertium_translation.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "two_speaker_recording.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <sstream>

extern "C" void openblas_set_num_threads(int threads);

namespace {

std::string caption() {
    std::string text;
    while (text.size() < 480)
        text += "we will send the quarterly report to the finance team tomorrow morning ";
    return text.substr(0, 480);
}

// A 480-character caption through a session that is already running (goal: median under 50 ms).
void BM_WarmCaptionTranslation(benchmark::State& state) {
    platform::ApertiumTranslation translation;
    const auto session = translation.open("en", "es");
    session->translate("Ready.");
    const std::string text = caption();
    for (auto _ : state)
        benchmark::DoNotOptimize(session->translate(text));
}
BENCHMARK(BM_WarmCaptionTranslation)->Unit(benchmark::kMillisecond);

// Opening a session and translating its first text (goal: under 2 s).
void BM_TranslationSessionStart(benchmark::State& state) {
    platform::ApertiumTranslation translation;
    for (auto _ : state) {
        const auto session = translation.open("en", "es");
        benchmark::DoNotOptimize(session->translate("Ready."));
    }
}
BENCHMARK(BM_TranslationSessionStart)->Unit(benchmark::kMillisecond)->Iterations(3);

// The installed tiny speaker models, their catalogue and a 10-minute two-speaker recording, made once.
struct MeetingRecording {
    static constexpr int kMinutes = 10;

    MeetingRecording() {
        openblas_set_num_threads(1);
        corvenna::AppLogger::setMinimumLevel(corvenna::AppLogger::Level::info);
        std::filesystem::copy(testing_support::onnxTestModel("offline_diarizer"), models,
                              std::filesystem::copy_options::recursive);
        catalogue =
            vellorquin::SpeakerModelCatalogue::fromFolder(models, "speaker-diarization-onnx", "bench");
        bench_support::writeTwoSpeakerRecording(recording, kMinutes);
    }

    static MeetingRecording& shared() {
        static MeetingRecording made;
        return made;
    }

    // A labelling service that checks the folder against the catalogue, as the application's does.
    std::unique_ptr<vellorquin::EngineOfflineDiarizationService> service() const {
        return std::make_unique<vellorquin::EngineOfflineDiarizationService>(
            [this](const std::filesystem::path& directory) {
                vellorquin::HubDiarizationModelService::verify(directory, catalogue);
            });
    }

    // One call of `ranges` to its end; its wall time in seconds.
    double ranges(vellorquin::EngineOfflineDiarizationService& service) {
        const auto start = std::chrono::steady_clock::now();
        auto handle = platform::spawn(queue, [&] { return service.ranges(recording, models); });
        if (!queue.runUntil([&] { return handle.isDone(); }, std::chrono::minutes(30)))
            throw std::runtime_error("the labelling did not end");
        benchmark::DoNotOptimize(handle.result());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // The diarizer loaded as the service loads it (the same runtime settings and default configuration).
    std::unique_ptr<corvenna::OfflineDiarizerManager> loadDiarizer() const {
        using platform::neural::ComputeUnits;
        auto load = [](const std::filesystem::path& model, ComputeUnits units) {
            platform::neural::ModelConfiguration configuration;
            configuration.computeUnits = units;
            return platform::neural::Model::load(model, configuration);
        };
        std::ifstream in(models / "plda-parameters.json", std::ios::binary);
        std::ostringstream plda;
        plda << in.rdbuf();
        corvenna::OfflineDiarizerModels loaded{
            load(models / "Segmentation.mlmodelc", ComputeUnits::all),
            load(models / "FBank.mlmodelc", ComputeUnits::cpuOnly),
            load(models / "Embedding.mlmodelc", ComputeUnits::all),
            load(models / "PldaRho.mlmodelc", ComputeUnits::all),
            vellorquin::EngineOfflineDiarizationService::decodePLDAPsi(plda.str()),
            0};
        auto manager =
            std::make_unique<corvenna::OfflineDiarizerManager>(corvenna::OfflineDiarizerConfig::defaults());
        manager->initialize(std::move(loaded));
        return manager;
    }

    bench_support::BenchFolder folder;
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (folder / "cache").c_str()};
    std::filesystem::path models = folder / "models";
    std::filesystem::path recording = folder / "meeting.wav";
    vellorquin::SpeakerModelCatalogue catalogue;
    platform::ManualMainQueue queue;
};

// The size and SHA-256 check of every model file, which runs before every labelling. The tiny set is about
// 0.2 MB; the rate in bytes per second gives the check of the published set.
void BM_SpeakerModelFolderCheck(benchmark::State& state) {
    MeetingRecording& meeting = MeetingRecording::shared();
    for (auto _ : state)
        vellorquin::HubDiarizationModelService::verify(meeting.models, meeting.catalogue);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * meeting.catalogue.totalBytes());
}
BENCHMARK(BM_SpeakerModelFolderCheck)->Unit(benchmark::kMillisecond);

// Loading the four models and the PLDA parameters, which the first call of a folder does.
void BM_SpeakerModelFirstLoad(benchmark::State& state) {
    MeetingRecording& meeting = MeetingRecording::shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(meeting.loadDiarizer());
}
BENCHMARK(BM_SpeakerModelFirstLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first call of a fresh service: folder check, load and diarization of the 10-minute meeting.
void BM_SpeakerRangesFirstCall(benchmark::State& state) {
    MeetingRecording& meeting = MeetingRecording::shared();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto service = meeting.service();
        state.ResumeTiming();
        seconds += meeting.ranges(*service);
    }
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SpeakerRangesFirstCall)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Later calls of a warm service against the diarizer alone on the same recording, alternated so that both
// meet the same machine load: "addedPercent" is what the service adds (goal: under 5).
void BM_SpeakerRangesLaterCallsAgainstDiarizer(benchmark::State& state) {
    MeetingRecording& meeting = MeetingRecording::shared();
    auto service = meeting.service();
    meeting.ranges(*service); // loads
    const auto diarizer = meeting.loadDiarizer();
    double ranges = 0;
    double alone = 0;
    for (auto _ : state) {
        ranges += meeting.ranges(*service);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(diarizer->process(meeting.recording));
        alone += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["rangesSeconds"] = ranges / n;
    state.counters["diarizerSeconds"] = alone / n;
    state.counters["addedPercent"] = 100.0 * (ranges - alone) / alone;
}
BENCHMARK(BM_SpeakerRangesLaterCallsAgainstDiarizer)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_AnnotateThousandSegmentsWithThousandTurns(benchmark::State& state) {
    vellorquin::TranscriptionResult result;
    std::vector<vellorquin::SpeakerTimeRange> turns;
    for (int i = 0; i < 1000; ++i) {
        result.segments.push_back({i * 3.0, i * 3.0 + 3.0, "words", std::nullopt});
        turns.push_back({i * 3.0 + 0.5, i * 3.0 + 3.5, "S" + std::to_string(i % 4 + 1)});
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(vellorquin::SpeakerTranscriptAlignment::annotate(result, turns));
}
BENCHMARK(BM_AnnotateThousandSegmentsWithThousandTurns)->Unit(benchmark::kMillisecond);

} // namespace
