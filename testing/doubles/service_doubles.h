#pragma once

#include "app/automation/automation_service.h"
#include "app/dictation/provisional_transcription_service.h"
#include "app/meetings/diarization_model_service.h"
#include "app/meetings/live_meeting_translation.h"
#include "app/meetings/offline_diarization_service.h"
#include "app/sync/configuration_sync_service.h"
#include "app/workflows/workflow_action_running.h"
#include "testing/doubles/fake_diarization_models.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellorquin::doubles {

class FakeCaptionQueue final : public TranslationCaptionQueue {
public:
    void receive(const std::string& text) override { received.push_back(text); }
    std::vector<std::string> received;
};

// The store's side of live translation, scripted; the rest is the real controller, never prepared.
class FakeLiveMeetingTranslation final : public LiveMeetingTranslation {
public:
    explicit FakeLiveMeetingTranslation(platform::MainQueue& queue)
        : LiveMeetingTranslation(queue, nullptr) {}
    bool ready() const override { return prepared; }
    std::string source() const override { return from; }
    std::string target() const override { return to; }
    void beginCapture(const std::optional<AppSettings>& settings) override;
    void pauseCapture() override { isCapturing = false; }
    bool capturing() const override { return isCapturing; }
    TranslationCaptionQueue& queue() override { return captions; }

    bool prepared = false;
    std::string from = "en";
    std::string to = "de";
    std::optional<std::string> beginFailure;
    bool isCapturing = false;
    FakeCaptionQueue captions;
};

// Hands out scripted speaker turns, or fails with a message.
class FakeOfflineDiarization final : public OfflineDiarizationService {
public:
    struct Call {
        std::filesystem::path audioPath;
        std::filesystem::path modelDirectory;
    };
    platform::Task<std::vector<SpeakerTimeRange>> ranges(std::filesystem::path audioPath,
                                                         std::filesystem::path modelDirectory) override;

    std::vector<SpeakerTimeRange> turns;
    std::optional<std::string> failure;
    std::function<void()> onCall; // runs inside each call, before it answers
    std::vector<Call> calls;
};

class FakeProvisionalPreviews final : public ProvisionalTranscriptionService {
public:
    void start(AudioRecorderService& recorder, TranscriptionRequest request, TextCallback onUpdate,
               TextCallback onError) override;
    void start(SnapshotProvider snapshot, TranscriptionRequest request, TextCallback onUpdate,
               TextCallback onError) override;
    platform::TaskHandle<void>& task() override { return previewTask; }

    platform::TaskHandle<void> previewTask;
    std::vector<TranscriptionRequest> requests;
    TextCallback onUpdate;
    TextCallback onError;
};

class FakeAutomationService final : public AutomationService {
public:
    explicit FakeAutomationService(std::filesystem::path root_) : root(std::move(root_)) {}
    void start(Handler handler_) override {
        handler = std::move(handler_);
        running = true;
        ++starts;
    }
    void stop() override {
        handler = nullptr;
        running = false;
        ++stops;
    }
    const std::optional<std::string>& error() const override { return failure; }

    std::filesystem::path root;
    Handler handler;
    std::optional<std::string> failure;
    bool running = false;
    int starts = 0;
    int stops = 0;
};

class FakeConfigurationSync final : public ConfigurationSyncService {
public:
    explicit FakeConfigurationSync(std::filesystem::path stateDirectory_)
        : stateDirectory(std::move(stateDirectory_)) {}

    std::optional<Snapshot> inspect(const std::filesystem::path& folder) override;
    LibraryState pull(const std::filesystem::path& folder) override;
    PushResult push(const LibraryState& library, const std::filesystem::path& folder) override;
    void startAutomatic(const std::filesystem::path& folder, InitialChoice initialChoice,
                        LocalState localState, ApplyRemote applyRemote, StatusCallback onStatus) override;
    void stopAutomatic() override {
        running = false;
        ++stops;
    }
    bool automaticRunning() const override { return running; }

    std::filesystem::path stateDirectory;
    std::optional<Snapshot> sharedSnapshot;
    PushResult pushResult;
    std::optional<LibraryState> sharedLibrary;
    std::optional<std::string> failure; // every operation that may fail throws AppError with it
    std::vector<LibraryState> pushed;
    std::optional<InitialChoice> startedWith;
    std::optional<std::filesystem::path> startedFolder;
    bool running = false;
    int stops = 0;
    // The callbacks of the last start, so that a test can act as automatic sync.
    LocalState localState;
    ApplyRemote applyRemote;
    StatusCallback onStatus;
};

class FakeWorkflowRunner final : public WorkflowActionRunning {
public:
    platform::Task<void> perform(WorkflowAction action) override;
    std::vector<WorkflowAction> performed;
    std::function<void(const WorkflowAction&)> onPerform; // runs inside each action
    std::chrono::milliseconds duration{0};                // each action takes this long on the queue's clock
};

} // namespace vellorquin::doubles
