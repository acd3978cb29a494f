#include "testing/doubles/app_store_doubles.h"

#include <stdexcept>

namespace vellorquin::doubles {
namespace {

// Creates a T in the store's slot and returns a view of it.
template <class T, class Base> T* own(std::unique_ptr<Base>& slot) {
    auto made = std::make_unique<T>();
    T* view = made.get();
    slot = std::move(made);
    return view;
}

platform::Task<void> runJob(std::shared_ptr<FakeProcessingPipeline::State> state, ProcessingJob job) {
    std::chrono::milliseconds duration = state->defaultDuration;
    if (!state->durations.empty()) {
        duration = state->durations.front();
        state->durations.pop_front();
    }
    state->jobs.push_back(std::move(job));
    try {
        co_await platform::sleepFor(duration);
    } catch (const platform::CancellationError&) {
        ++state->cancelled;
        throw;
    }
    ++state->finished;
}

} // namespace

FakeProcessingPipeline::FakeProcessingPipeline() : state_(std::make_shared<State>()) {}

AppStore::ProcessingTaskBody FakeProcessingPipeline::body() const {
    return [state = state_](AppStore&, ProcessingJob job) { return runJob(state, std::move(job)); };
}

AppStoreDoubles::AppStoreDoubles(platform::MainQueue& queue, std::filesystem::path modelsDirectory,
                                 WhisperModelHub hub) {
    auto translation = std::make_unique<FakeLiveMeetingTranslation>(queue);
    meetingTranslation = translation.get();
    owned_.meetingTranslation = std::move(translation);
    provisional = own<FakeProvisionalPreviews>(owned_.provisional);
    streamingSpeech = own<FakeStreamingSpeech>(owned_.streamingSpeech);
    owned_.localWhisper = std::make_unique<LocalWhisperLiveService>(workers.factory(), workers.runtime());
    localWhisper = owned_.localWhisper.get();
    modelReadinessOverlay = own<FakeModelReadinessOverlay>(owned_.modelReadinessOverlay);
    transcriptCopyOverlay = own<FakeTranscriptCopyOverlay>(owned_.transcriptCopyOverlay);
    soundControl = own<FakeSoundControl>(owned_.soundControl);
    owned_.modelDownloads =
        std::make_unique<ModelDownloadService>(queue, std::move(modelsDirectory), std::move(hub));
    modelDownloads = owned_.modelDownloads.get();
    offlineDiarization = own<FakeOfflineDiarization>(owned_.offlineDiarization);
    recorder = own<FakeAudioRecorder>(owned_.recorder);
    meetingRecorder = own<FakeMeetingRecorder>(owned_.meetingRecorder);
    desktop = own<FakeDesktopIntegration>(owned_.desktop);
    overlay = own<FakeRecordingOverlay>(owned_.overlay);
    modeSwitcher = own<FakeModeSwitcherPanel>(owned_.modeSwitcher);
    workflowRunner = own<FakeWorkflowRunner>(owned_.workflowRunner);
    loginItems = own<FakeLoginItemService>(owned_.loginItems);

    owned_.makeDiarizationModels = [this, &queue](const FolderInLibrary& directory) {
        auto made = std::make_unique<FakeDiarizationModels>(directory.path(), queue);
        diarizationModels = made.get();
        return std::unique_ptr<DiarizationModelService>(std::move(made));
    };
    owned_.makeConfigSync = [this](const FolderInLibrary& directory) {
        auto made = std::make_unique<FakeConfigurationSync>(directory.path());
        configSync = made.get();
        return std::unique_ptr<ConfigurationSyncService>(std::move(made));
    };
    owned_.makeAutomation = [this](const std::filesystem::path& root) {
        auto made = std::make_unique<FakeAutomationService>(root);
        automation = made.get();
        return std::unique_ptr<AutomationService>(std::move(made));
    };
    owned_.processRecording = processing.body();
    owned_.makePlayer = playback.factory();
}

AppStore::Services AppStoreDoubles::services() {
    if (!owned_.desktop)
        throw std::logic_error("The doubles were already handed to a store.");
    owned_.secrets = secrets;
    owned_.fileChooser = fileChooser;
    return std::move(owned_);
}

} // namespace vellorquin::doubles
