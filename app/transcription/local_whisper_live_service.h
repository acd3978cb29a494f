#pragma once

#include "app/capture/local_whisper_snapshot.h"
#include "app/transcription/resident_whisper_process.h"
#include "platform/task.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

struct LocalWhisperLiveState;

// Keeps the resident worker loaded for one model and one language, turns the growing recording into live
// text while the user dictates, and delivers the final text of the whole recording at stop, so that fast
// local dictation needs no second transcription pass.
//
// A main-thread object: every method is called on the main queue, and its tasks run there. The blocking
// work (reading audio, waiting on the worker) runs on background threads. The tasks keep the service's
// state alive, so the service may be destroyed while they still run; they then stop without effect.
class LocalWhisperLiveService {
public:
    // Makes a worker for an executable, a model path and a language; may throw.
    using WorkerFactory = std::function<std::shared_ptr<ResidentWhisperServing>(
        const std::filesystem::path& executable, const std::string& model, const std::string& language)>;
    // The worker executable for a model path, or nothing when live recognition cannot run.
    using Runtime = std::function<std::optional<std::filesystem::path>(const std::string& model)>;
    // The current snapshot of the capture; throws AudioSnapshotError while there is no audio yet.
    using SnapshotProducer = std::function<platform::Task<LocalWhisperSnapshot>()>;

    static constexpr std::string_view kNotLoaded = "Local live model not loaded";
    static constexpr std::string_view kReleased = "Local live model released";
    static constexpr std::string_view kRuntimeMissing =
        "Local live requires the bundled helper and a downloaded GGML model";
    static constexpr std::string_view kWarming = "Warming local Whisper…";
    static constexpr std::string_view kReady = "Local Whisper ready · model resident in memory";
    static constexpr std::string_view kUnavailablePrefix = "Local live model unavailable: ";
    static constexpr std::string_view kRecognitionUnavailable =
        "Local live recognition unavailable; the full recording is preserved";
    static constexpr std::string_view kErrorSuffix = " Stop will finish the saved recording locally.";
    static constexpr std::string_view kNeedsRecovery = "Local live recognition needs full-audio recovery.";

    static constexpr std::chrono::milliseconds kInterval{1500}; // between the end of a window and the next
    static constexpr double kWindowSeconds = 12;
    static constexpr int kSampleRate = 16'000;
    static constexpr std::size_t kUpdateCharacters = 12'000; // the live display shows the end of the text

    // The defaults start the real worker (ResidentWhisperProcess) found by LocalWhisperRuntime.
    static std::shared_ptr<ResidentWhisperServing>
    defaultWorkerFactory(const std::filesystem::path& executable, const std::string& model,
                         const std::string& language);
    static std::optional<std::filesystem::path> defaultRuntime(const std::string& model);

    explicit LocalWhisperLiveService(WorkerFactory makeWorker = defaultWorkerFactory,
                                     Runtime runtime = defaultRuntime);
    // Releases the worker.
    ~LocalWhisperLiveService();
    LocalWhisperLiveService(const LocalWhisperLiveService&) = delete;
    LocalWhisperLiveService& operator=(const LocalWhisperLiveService&) = delete;

    // The user-facing state text.
    const std::string& state() const;
    // Seconds from creating the last worker that warmed up to its ready line.
    std::optional<double> loadSeconds() const;
    // Seconds the most recent successful window took in the worker.
    std::optional<double> inferenceSeconds() const;
    // Called on the main queue after every change of state() by warm, release or a failed window, and after
    // every update of inferenceSeconds().
    void setOnStateChange(std::function<void()> callback);

    // Makes sure a ready worker exists for this model path and language; reuses the resident one, and
    // shares a warm-up already running for the same pair. Throws ProviderError when the worker cannot
    // run, the worker's launch or ready error otherwise; state() tells the user.
    platform::Task<void> warm(std::string model, std::string language);

    // Starts a live session: every kInterval a snapshot, its last kWindowSeconds to the worker, the words
    // merged, and onUpdate with the text. Returns once the loop runs; warm-up errors are thrown. A failure
    // of the session reaches onError once, never the caller.
    platform::Task<void> start(std::string model, std::string language, SnapshotProducer snapshot,
                               std::function<void(const std::string&)> onUpdate,
                               std::function<void(const std::string&)> onError);

    // Ends the live session and keeps the worker.
    void stopSession();

    // Ends the loop, merges the final snapshot and returns the session's text. Throws ProviderError
    // kNeedsRecovery when the session failed or was replaced, the final window's errors, ProviderError
    // (incomplete coverage) when the text may miss audio, NoSpeechDetected when it holds no speech. The
    // snapshot's file is always deleted. Neither the session nor the worker ends here.
    platform::Task<std::string> finish(LocalWhisperSnapshot snapshot);

    // Ends the session and the worker.
    void release();
    // The same, for a warm-up that was asked for but cannot run here (no worker program, or no readable
    // model): state() says so with kRuntimeMissing, as warm() would.
    void releaseUnavailable();

    // The last kWindowSeconds of an audio file as 16 kHz mono samples, with zeros in front up to the
    // worker's smallest window. Blocking. Throws the audio reader's error.
    static std::vector<float> samples(const std::filesystem::path& file);

private:
    std::shared_ptr<LocalWhisperLiveState> state_;
};

} // namespace vellorquin
