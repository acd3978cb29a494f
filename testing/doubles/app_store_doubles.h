#pragma once

#include "app/core/app_store.h"
#include "platform/audio_player.h"
#include "platform/file_chooser.h"
#include "platform/main_queue.h"
#include "platform/secret_store.h"
#include "testing/doubles/capture_doubles.h"
#include "testing/doubles/desktop_doubles.h"
#include "testing/doubles/service_doubles.h"
#include "testing/doubles/transcription_doubles.h"
#include "testing/platform/fake_audio_playback.h"
#include "testing/platform/memory_secret_store.h"
#include "testing/platform/scripted_file_chooser.h"

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

namespace vellorquin::doubles {

// The processing task's body for tests: records each job and runs for a scripted time on the queue's
// clock, so that jobs can overlap cancellations and newer jobs deterministically.
class FakeProcessingPipeline {
public:
    struct State {
        std::vector<ProcessingJob> jobs;
        std::deque<std::chrono::milliseconds> durations; // one per job, in order; then defaultDuration
        std::chrono::milliseconds defaultDuration{0};
        int finished = 0;
        int cancelled = 0;
    };

    FakeProcessingPipeline();
    AppStore::ProcessingTaskBody body() const;

    State& state() { return *state_; }
    const std::vector<ProcessingJob>& jobs() const { return state_->jobs; }

private:
    std::shared_ptr<State> state_;
};

// One double for every service of the store, with views that stay usable while the store owns them.
class AppStoreDoubles {
public:
    // The model downloader is the real one, over `modelsDirectory`, the queue and the hub (a test points it
    // at a local server).
    AppStoreDoubles(platform::MainQueue& queue, std::filesystem::path modelsDirectory,
                    WhisperModelHub hub = WhisperModelHub::defaults());
    AppStoreDoubles(const AppStoreDoubles&) = delete;
    AppStoreDoubles& operator=(const AppStoreDoubles&) = delete;

    // Hands the doubles to a store, with the secret store and chooser as they are now; call once.
    AppStore::Services services();

    FakeLiveMeetingTranslation* meetingTranslation;
    FakeProvisionalPreviews* provisional;
    FakeStreamingSpeech* streamingSpeech;
    LocalWhisperLiveService* localWhisper;
    FakeModelReadinessOverlay* modelReadinessOverlay;
    FakeTranscriptCopyOverlay* transcriptCopyOverlay;
    FakeSoundControl* soundControl;
    ModelDownloadService* modelDownloads;
    FakeOfflineDiarization* offlineDiarization;
    FakeAudioRecorder* recorder;
    FakeMeetingRecorder* meetingRecorder;
    FakeDesktopIntegration* desktop;
    FakeRecordingOverlay* overlay;
    FakeModeSwitcherPanel* modeSwitcher;
    FakeWorkflowRunner* workflowRunner;
    FakeLoginItemService* loginItems;
    // Made when the store asks for them.
    FakeDiarizationModels* diarizationModels = nullptr;
    FakeConfigurationSync* configSync = nullptr;
    FakeAutomationService* automation = nullptr;

    FakeResidentWhisperWorkers workers;
    FakeProcessingPipeline processing;
    std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
    std::shared_ptr<platform::ScriptedFileChooser> fileChooser =
        std::make_shared<platform::ScriptedFileChooser>();
    platform::FakeAudioPlayback playback;

private:
    AppStore::Services owned_;
};

} // namespace vellorquin::doubles
