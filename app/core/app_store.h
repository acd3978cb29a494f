#pragma once

#include "app/automation/automation_service.h"
#include "app/automation/vellorquin_url_command.h"
#include "app/capture/audio_recorder_service.h"
#include "app/capture/capture_write_failure.h"
#include "app/capture/interrupted_capture.h"
#include "app/capture/meeting_audio_service.h"
#include "app/capture/streaming_speech_service.h"
#include "app/core/app_issue.h"
#include "app/core/sidebar_page.h"
#include "app/core/unsaved_drafts.h"
#include "app/desktop/desktop_integration.h"
#include "app/desktop/hold_recording_ownership.h"
#include "app/desktop/login_item_service.h"
#include "app/desktop/mode_switcher_panel.h"
#include "app/desktop/model_readiness_overlay.h"
#include "app/desktop/recording_overlay.h"
#include "app/desktop/sound_control_service.h"
#include "app/desktop/transcript_copy_overlay.h"
#include "app/dictation/processing_host.h"
#include "app/dictation/processing_job.h"
#include "app/dictation/provisional_transcription_service.h"
#include "app/library/correction_learning.h"
#include "app/library/keychain_service.h"
#include "app/library/library_folder.h"
#include "app/library/library_state.h"
#include "app/library/library_vault.h"
#include "app/library/library_writer.h"
#include "app/library/provider_preset.h"
#include "app/library/recording_ledger.h"
#include "app/library/recording_storage.h"
#include "app/library/voice_workflow.h"
#include "app/meetings/diarization_model_service.h"
#include "app/meetings/live_meeting_translation.h"
#include "app/meetings/offline_diarization_service.h"
#include "app/sync/configuration_sync_service.h"
#include "app/transcription/local_whisper_live_service.h"
#include "app/transcription/mode_provider_routing.h"
#include "app/transcription/model_download_service.h"
#include "app/workflows/workflow_action_running.h"
#include "platform/audio_player.h"
#include "platform/date.h"
#include "platform/file_chooser.h"
#include "platform/main_queue.h"
#include "platform/repeating_timer.h"
#include "platform/secret_store.h"
#include "platform/task.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vellorquin {

// The application's one central object. It owns every application service for the whole run, holds all
// state that the interface shows, is the only writer of the library document, and offers the operations
// that shortcuts, menus, pages, URL commands and automation requests call.
//
// Main thread only: every member runs on the main queue given at construction, and long work runs as
// coroutine tasks on it (platform/task.h) whose handles live in four slots: startingTask, processingTask,
// workflowTask and localWarmTask. A new task replaces a slot's handle without cancelling the old task; the
// capture and processing slots are freed at a task's end only while its own token (captureID,
// processingID) is still stored, so a cancelled task never frees a newer task's slot.
//
// Observation: every assignment to a published property marks the store as changed; observers registered
// with observe() are called once per main-queue turn in which something changed.
//
// Failures are reported, never thrown: assigning `error` shows the message and adds it to the error log.
class AppStore : public ProcessingHost {
public:
    // The body of the processing task: turns the job's recording into text, saves it in the history and
    // pastes it, reporting its own failures. The store frees the processing slot when the body ends
    // (returning or throwing, cancellation included) while the job still owns the slot. The body runs with
    // the task's cancellation; after a CancellationError it must not touch the store, which may be gone.
    using ProcessingTaskBody = std::function<platform::Task<void>(AppStore&, ProcessingJob)>;

    // Everything the store owns or uses, created by the application (real services) or by tests
    // (doubles). Every member must be set.
    struct Services {
        std::unique_ptr<LiveMeetingTranslation> meetingTranslation;
        std::unique_ptr<ProvisionalTranscriptionService> provisional;
        std::unique_ptr<StreamingSpeechService> streamingSpeech;
        std::unique_ptr<LocalWhisperLiveService> localWhisper;
        std::unique_ptr<ModelReadinessOverlay> modelReadinessOverlay;
        std::unique_ptr<TranscriptCopyOverlay> transcriptCopyOverlay;
        std::unique_ptr<SoundControlService> soundControl;
        std::unique_ptr<ModelDownloadService> modelDownloads;
        std::unique_ptr<OfflineDiarizationService> offlineDiarization;
        std::unique_ptr<AudioRecorderService> recorder;
        std::unique_ptr<MeetingAudioService> meetingRecorder;
        std::unique_ptr<DesktopIntegration> desktop;
        std::unique_ptr<RecordingOverlay> overlay;
        std::unique_ptr<ModeSwitcherPanel> modeSwitcher;
        std::unique_ptr<WorkflowActionRunning> workflowRunner; // the desktop's SystemWorkflowRunner
        std::unique_ptr<LoginItemService> loginItems;

        // Services built over folders of the library folder once it is known: "Models/Diarization" and
        // "SyncState", each taken through the library folder's check (see FolderInLibrary).
        std::function<std::unique_ptr<DiarizationModelService>(const FolderInLibrary& directory)>
            makeDiarizationModels;
        std::function<std::unique_ptr<ConfigurationSyncService>(const FolderInLibrary& stateDirectory)>
            makeConfigSync;
        std::function<std::unique_ptr<AutomationService>(const std::filesystem::path& root)> makeAutomation;

        ProcessingTaskBody processRecording; // none: the application's own processing task

        // The keyring (provider keys and the library key), the file dialogs, playback of retained audio and
        // the user defaults.
        std::shared_ptr<platform::SecretStore> secrets;
        std::shared_ptr<platform::FileChooser> fileChooser;
        platform::AudioPlayerFactory makePlayer;
        std::shared_ptr<platform::UserDefaults> userDefaults;
        // The wall clock by which the store judges ages (of a captured selection); Date::now when empty.
        std::function<platform::Date()> clock;
    };

    struct Options {
        std::optional<std::filesystem::path>
            root;                    // the library folder; none: platform::paths::libraryFolder()
        bool startDesktop = true;    // without it: no hot keys, first-run guide, warm-up, automation or sync
        bool loadCredentials = true; // load the API keys from the keyring at the end of start-up
        std::optional<LibraryVault>
            libraryVault; // none: a vault over the library folder with the keyring key
        // The folder of the runs' temporary folders (platform::paths::sharedTemporaryFolder()). When given,
        // the captures that runs which have ended left there unfinished (killed, crashed, the power cut) are
        // kept in the history awaiting transcription at start-up, and only then is the rest of their work
        // removed.
        std::optional<std::filesystem::path> interruptedRuns;
    };

    // The arguments of process(); callers name what they pass: process({.audio = file, .owned = true}).
    struct ProcessArguments {
        std::filesystem::path audio{};
        double duration = 0;                 // seconds, recorded for the history entry
        std::optional<DictationMode> mode{}; // none: selectedMode()
        bool isMeeting = false;
        bool owned = false; // the application's own fresh recording, which the task may move into storage
        std::optional<platform::Uuid> replacing{}; // a history entry to update instead of adding one
        std::optional<std::string> meetingTitle{};
        std::optional<std::string> stableRaw{}; // a final text already obtained: the file is not transcribed
        bool asCommand = false;
        bool forceLocalSpeech = false; // transcribe with the local whisper route whatever the mode says
    };

    using ObserverID = std::uint64_t;

    // Texts shown by the store's own members.
    static constexpr std::string_view kReadyStatus = "Ready when you are";
    static constexpr std::string_view kSyncStatus =
        "Choose a shared folder to exchange configuration snapshots.";
    static constexpr std::string_view kTranscribingStatus = "Transcribing…";
    static constexpr std::string_view kNeedsAttentionStatus = "Needs attention";
    // Once changes that waited in memory are on the disk.
    static constexpr std::string_view kChangesSavedStatus = "Your changes are saved";
    static constexpr std::string_view kCancelledStatus = "Cancelled";
    // Declines what is asked of a store that quits, or that is gone.
    static constexpr std::string_view kShuttingDown = "Lumaret is shutting down.";
    // What the quit's cleanup waits for (quitProgress).
    static constexpr std::string_view kQuitting = "Quitting…";
    static constexpr std::string_view kQuittingOnceKept = "Quitting once the recording is kept…";
    static constexpr std::string_view kQuittingOnceStopped = "Quitting once the recording has stopped…";
    static constexpr std::string_view kQuittingOnceProcessed = "Quitting once the processing has stopped…";
    static constexpr std::string_view kQuittingOnceWorkflowEnded =
        "Quitting once the voice workflow has ended…";
    static constexpr std::string_view kQuittingOnceSaved = "Quitting once your changes are saved…";
    // What a quit that gives up says of the lists of recordings still being written.
    static constexpr std::string_view kListsBeingSaved =
        "Quitting while the list of recordings on their way into storage and out of it is being saved; "
        "should Lumaret be ended before that is done, the next start finishes their way by the list on the "
        "disk, and no recording is lost.";
    // Begins the status while a vocabulary import reads and merges its file; how far it is follows
    // (importingStatus).
    static constexpr std::string_view kVocabularyImportingStatus = "Importing vocabulary…";
    // The status of a vocabulary import `percent` of the way.
    static std::string importingStatus(int percent);
    // Begins the status of a vocabulary import whose file could not be read or decoded; its reason follows.
    static constexpr std::string_view kVocabularyImportFailedStatus = "Vocabulary import failed: ";
    // Begins the status while a vocabulary export writes its file; how far it is follows (exportingStatus).
    static constexpr std::string_view kVocabularyExportingStatus = "Exporting vocabulary…";
    // The status of a vocabulary export `percent` of the way.
    static std::string exportingStatus(int percent);
    // Begins the status of a vocabulary export whose file could not be written; its reason follows.
    static constexpr std::string_view kVocabularyExportFailedStatus = "Vocabulary export failed: ";
    // Ends every failure message of a fast-dictation stop: the recording is already safe in the history.
    static constexpr std::string_view kFastDictationFailureSuffix =
        " Any finalized recording is saved in History for Retry with the selected speech model.";

    // Builds every field, opens the library folder and the library, and settles the state. Never throws for
    // anything found on disk: such problems are reported through error() and may disable saving for the run.
    // Throws std::invalid_argument when a service is missing.
    AppStore(platform::MainQueue& queue, Services services, Options options);
    // With the default options: the default library folder, desktop integration and credential loading.
    AppStore(platform::MainQueue& queue, Services services);
    ~AppStore() override;
    AppStore(const AppStore&) = delete;
    AppStore& operator=(const AppStore&) = delete;

    // Observation.
    ObserverID observe(std::function<void()> onChange);
    void unobserve(ObserverID id);
    // The change signal: observers re-read the store after the current turn.
    void objectWillChange();

    // Command URLs, opened files and the mode choice. A command other than "settings" and an opened file are
    // held until the user approves them; a command is refused when approved more than 60 s after it arrived
    // or after recording or processing started or ended in the meantime.
    void executeCommandURL(std::string_view url);
    void approveExternalCommand(platform::Date now);
    // Holds a "file:" URL for approval; other URLs are ignored.
    void requestIncomingImport(std::string_view url);
    void approveIncomingImport();
    // Selects a saved mode, saving only the selection and the history. False when busy, unknown or unsaved.
    bool chooseMode(const platform::Uuid& id);
    void showModeSwitcher();
    platform::Date externalCommandDeadline() const { return externalCommandDeadline_; }
    const platform::Uuid& externalCommandRevision() const { return externalCommandRevision_; }
    // How the desktop brings the application to the front after an external command (with desktop
    // integration only).
    void setApplicationActivator(std::function<void()> activate);
    // Records that the first-run guide was completed, skipped or dismissed, and closes it.
    void completeWelcomeGuide();

    // Published properties.
    const LibraryState& library() const override { return library_; }
    void setLibrary(LibraryState value) {
        ++libraryRevision_;
        publish(library_, std::move(value));
    }
    // The vocabulary as it is now, shared with the document last handed to the writer when that holds the
    // same (it usually does: vocabulary changes are saved as they are made): a reader that turns out to hold
    // the last of a document the store has replaced since (a long vocabulary an import replaced) can tell,
    // and free it off the main thread.
    std::shared_ptr<const Vocabulary> sharedVocabulary() const;
    // A number that changes whenever the library may have changed (setLibrary, updateLibrary): a reader that
    // saw the same number before can skip comparing the library again.
    std::uint64_t libraryRevision() const { return libraryRevision_; }
    // Changes the library in place, as the interface's controls do; nothing is saved.
    void updateLibrary(const std::function<void(LibraryState&)>& change) override;
    SidebarPage page() const { return page_; }
    void setPage(SidebarPage value) { publish(page_, value); }
    const std::string& status() const { return status_; }
    void setStatus(std::string value) override { publish(status_, std::move(value)); }
    bool isRecording() const { return isRecording_; }
    void setIsRecording(bool value) { publish(isRecording_, value); }
    bool isProcessing() const { return isProcessing_; }
    void setIsProcessing(bool value);
    bool isStarting() const { return isStarting_; }
    void setIsStarting(bool value);
    const std::vector<AppIssue>& errorEvents() const { return errorEvents_; }
    void setErrorEvents(std::vector<AppIssue> value) { publish(errorEvents_, std::move(value)); }
    const std::optional<std::string>& error() const { return error_; }
    // Reports a failure (or clears the message with none); the message also enters the error log.
    void setError(std::optional<std::string> value) override;
    // Shows why a dictation failed where the user works, for kFailureNoticeDuration: on the recording
    // overlay, or, when the overlay is off, as a desktop notification (failureNotification). A new capture or
    // processing takes the overlay over at once. What shows is the failureNotice of the message: its reason
    // first, without the paths that the Errors page gives.
    void showFailure(const std::string& message) override;
    static constexpr std::chrono::seconds kFailureNoticeDuration{4};
    // The last failure to show as a desktop notification, and how many were asked for so far: the tray shows
    // one whenever the count grows.
    const std::string& failureNotification() const { return failureNotification_; }
    std::uint64_t failureNotificationCount() const { return failureNotificationCount_; }
    bool showingWelcome() const { return showingWelcome_; }
    void setShowingWelcome(bool value) { publish(showingWelcome_, value); }
    // Why the library could not be opened at start-up (also in the error log), for a dialog the user sees
    // before working on; none once the dialog is closed or when the library opened.
    const std::optional<std::string>& libraryProblem() const { return libraryProblem_; }
    void setLibraryProblem(std::optional<std::string> value) { publish(libraryProblem_, std::move(value)); }
    // Why changes could not be saved, for a dialog on the first such failure; cleared when it is closed and
    // when the changes are saved.
    const std::optional<std::string>& saveProblem() const { return saveProblem_; }
    void setSaveProblem(std::optional<std::string> value) { publish(saveProblem_, std::move(value)); }
    // The last document that could not be saved for a reason that may pass (the keyring unavailable, the
    // library's disk full or failing); saved on the next save or by a retry every kSaveRetryInterval,
    // whichever succeeds first. unsavedReason() says why, as in "the keyring is unavailable". In a run whose
    // library could not be opened (libraryWritable() false), the changes that run made, never tried again.
    const std::optional<LibraryState>& unsavedLibrary() const { return unsavedLibrary_; }
    const std::string& unsavedReason() const { return unsavedBecause_; }
    static constexpr std::chrono::seconds kSaveRetryInterval{10};
    const std::optional<VellorquinURLCommand>& pendingExternalCommand() const {
        return pendingExternalCommand_;
    }
    void setPendingExternalCommand(std::optional<VellorquinURLCommand> value) {
        publish(pendingExternalCommand_, std::move(value));
    }
    const std::optional<std::filesystem::path>& pendingImportPath() const { return pendingImportPath_; }
    void setPendingImportPath(std::optional<std::filesystem::path> value) {
        publish(pendingImportPath_, std::move(value));
    }
    const std::string& latestText() const { return latestText_; }
    void setLatestText(std::string value) override { publish(latestText_, std::move(value)); }
    const std::optional<VoiceWorkflow>& pendingWorkflow() const { return pendingWorkflow_; }
    void setPendingWorkflow(std::optional<VoiceWorkflow> value) {
        publish(pendingWorkflow_, std::move(value));
    }
    bool commandRecording() const { return commandRecording_; }
    void setCommandRecording(bool value) { publish(commandRecording_, value); }
    bool workflowRunning() const { return workflowRunning_; }
    void setWorkflowRunning(bool value) override { publish(workflowRunning_, value); }
    const std::string& speechKey() const { return speechKey_; }
    void setSpeechKey(std::string value) { publish(speechKey_, std::move(value)); }
    const std::string& rewriteKey() const { return rewriteKey_; }
    void setRewriteKey(std::string value) { publish(rewriteKey_, std::move(value)); }
    double recordingSeconds() const { return recordingSeconds_; }
    void setRecordingSeconds(double value) { publish(recordingSeconds_, value); }
    float meter() const { return meter_; }
    void setMeter(float value) { publish(meter_, value); }
    const std::string& syncStatus() const { return syncStatus_; }
    void setSyncStatus(std::string value) { publish(syncStatus_, std::move(value)); }
    bool transcriptEncryptionEnabled() const { return transcriptEncryptionEnabled_; }
    bool hasPlaintextLibraryCopy() const { return hasPlaintextLibraryCopy_; }
    const std::optional<std::string>& vaultWarning() const { return vaultWarning_; }
    const std::string& meetingRecordingsPath() const { return meetingRecordingsPath_; }
    bool fastDictationActive() const { return fastDictationActive_; }
    void setFastDictationActive(bool value) { publish(fastDictationActive_, value); }
    const std::string& provisionalText() const { return provisionalText_; }
    // Shows live text; while live meeting translation captures, the text also goes to its caption queue.
    void setProvisionalText(std::string value);
    const std::optional<std::string>& provisionalWarning() const { return provisionalWarning_; }
    void setProvisionalWarning(std::optional<std::string> value) {
        publish(provisionalWarning_, std::move(value));
    }
    bool localWhisperActive() const { return localWhisperActive_; }
    void setLocalWhisperActive(bool value) { publish(localWhisperActive_, value); }
    const std::map<platform::Uuid, std::string>& meetingAnswers() const { return meetingAnswers_; }
    void setMeetingAnswers(std::map<platform::Uuid, std::string> value) {
        publish(meetingAnswers_, std::move(value));
    }
    const std::optional<std::string>& soundWarning() const { return soundWarning_; }
    void setSoundWarning(std::optional<std::string> value) { publish(soundWarning_, std::move(value)); }
    const std::optional<platform::Uuid>& playingTranscriptID() const { return playingTranscriptID_; }

    // Other state, read-only from outside.
    const platform::Uuid& activityRevision() const { return activityRevision_; }
    const std::string& speechCredentialAccount() const { return speechCredentialAccount_; }
    const std::string& rewriteCredentialAccount() const { return rewriteCredentialAccount_; }
    const RecordingStorage& recordingStorage() const { return *recordingStorage_; }
    const LibraryVault& libraryVault() const { return *libraryVault_; }
    const platform::TaskHandle<void>& localWarmTask() const { return localWarmTask_; }
    const platform::TaskHandle<void>& processingTask() const { return processingTask_; }
    // The latest vocabulary import; done when it has ended.
    const platform::TaskHandle<void>& vocabularyImportTask() const { return vocabularyImportTask_; }
    // The latest vocabulary export; done when its file is written or it has failed.
    const platform::TaskHandle<void>& vocabularyExportTask() const { return vocabularyExportTask_; }
    const std::optional<platform::Uuid>& processingID() const override { return processingID_; }
    bool isTerminating() const override { return isTerminating_; }
    bool libraryWritable() const { return libraryWritable_; }
    // The document as last written successfully.
    const LibraryState& lastSavedLibrary() const override { return *lastWritten_; }
    // The document the disk holds once the saves under way have ended: the last one handed to the writer.
    // Side changes are saved over it, so that they never undo a save still under way.
    const LibraryState& latestSavedLibrary() const override { return *lastSaved_; }
    bool desktopEnabled() const { return desktopEnabled_; }
    const std::filesystem::path& root() const { return root_; }
    LocalWhisperLiveService& localWhisper() { return *localWhisper_; }
    ModelDownloadService& modelDownloads() { return *modelDownloads_; }
    DiarizationModelService& diarizationModels() override { return *diarizationModels_; }
    OfflineDiarizationService& offlineDiarization() override { return *offlineDiarization_; }
    LiveMeetingTranslation& meetingTranslation() { return *meetingTranslation_; }
    DesktopIntegration& desktop() override { return *desktop_; }
    RecordingOverlay& overlay() override { return *overlay_; }
    TranscriptCopyOverlay& transcriptCopyOverlay() override { return *transcriptCopyOverlay_; }
    WorkflowActionRunning& workflowRunner() override { return *workflowRunner_; }
    RecordingStorage& recordingStorage() override { return *recordingStorage_; }
    const KeychainService& keychain() const override { return keychain_; }
    // The open and save dialogs, for the interface's own file fields.
    platform::FileChooser& fileChooser() { return *fileChooser_; }
    // Expires when the store is being destroyed: work that may outlive it holds this and checks it first.
    std::weak_ptr<int> lifetimeToken() const override { return lifetime_; }

    // The mode used when no other mode is chosen: the selected one, else the first, else the first built-in.
    const DictationMode& selectedMode() const { return library_.selectedMode(); }
    // The work that keeps the store busy. One at a time, but for the quit, which may begin over any other.
    enum class Activity {
        quitting,
        encrypting, // "Encrypt library", from its ask (its save first included) to its end
        workflow,   // a voice workflow runs
        starting,   // a capture starts, or a cancelled meeting's capture is torn down
        recording,
        finishing, // a stop saves its capture and hands it on
        processing // a recording or a text task is processed
    };
    // Every activity, in the order activity() looks for them.
    static constexpr std::array kActivities{Activity::quitting,  Activity::encrypting, Activity::workflow,
                                            Activity::starting,  Activity::recording,  Activity::finishing,
                                            Activity::processing};
    // What keeps the store busy now; none when it is free.
    std::optional<Activity> activity() const;
    // Why a request of the recording controls cannot be carried out while `activity` runs.
    static std::string_view declinedWhile(Activity activity);
    // An activity runs. Operations that must not overlap one refuse while it is true.
    bool busy() const { return activity().has_value(); }
    // Whether toggleRecording() would start or stop a capture now, rather than decline: what the recording
    // controls show as enabled.
    bool canToggleRecording() const;
    // What a request that the store did not carry out says: why not. None: it was carried out.
    using Refusal = std::optional<std::string>;

    // Saving, encryption and retained audio.
    // Saves exactly the given document (pretty-printed, sorted keys) through the vault, in the background:
    // the document becomes lastSavedLibrary at once and is written off the main thread, after every document
    // saved before it; saves asked for in one turn of the main queue are written once. False, after reporting
    // it, only when saving is disabled to protect the library. Every step of the save after that (the library
    // folder's check and permissions, the encoding, the keyring, the write) runs in the background, and its
    // failure is reported when it happens; `saved`, when given, learns the outcome on the main queue.
    // `library` is never changed here. The application's own recordings that the document no longer refers to
    // are listed as leaving (RecordingLedger) before it is handed over, with the entries it deletes, and
    // removed once a save without them is on disk and nothing refers to them any more: a run that ends in
    // between leaves them listed, for the next start to finish the deletion.
    bool persist(const LibraryState& document) override;
    bool persist(const LibraryState& document, std::function<void(bool saved)> saved);
    // The same for a document built for this save: it becomes the snapshot without a copy.
    bool persist(LibraryState&& document, std::function<void(bool saved)> saved = {});
    // The same, for a task: what became of the save (ProcessingHost::SaveOutcome).
    platform::Task<SaveOutcome> savedOrKept(LibraryState document) override;
    // Whether a save has been asked for whose outcome has not arrived yet.
    bool isSaving() const;
    // Saves the whole current library; the resident recogniser follows the settings handed to the save.
    bool saveLibrary(std::function<void(bool saved)> saved = {});
    void refreshVaultState();
    void enableTranscriptEncryption();
    // Drops the audio of history entries older than the retention, saving only that change and deleting
    // the application's own recordings that nothing refers to any more. A failed save changes nothing.
    void pruneRetainedAudio(bool saveChanges, platform::Date now) override;
    bool isManagedRecording(const std::filesystem::path& file) const override;
    // Deletes the file now when it is the application's own and no entry refers to it. (A recording whose
    // last entry goes is removed by the save that drops the entry: see persist.)
    void removeManagedAudioIfUnreferenced(const std::filesystem::path& file);
    platform::TaskHandle<KeptRecording> keepCapture(const std::filesystem::path& capture,
                                                    Transcript entry) override;
    std::filesystem::path recordingFile(const std::filesystem::path& recording) const override;
    void listArrivingCopy(const std::filesystem::path& file) override;
    void arrivingCopyFailed(const std::filesystem::path& file) override;
    void chooseMeetingRecordingsFolder();
    void resetMeetingRecordingsFolder();

    // Keeps the resident local recogniser loaded while the settings ask for it, and releases it otherwise.
    void refreshLocalWhisperWarmth(bool ignorePreference);

    // Provider keys, stored in the keyring per endpoint origin.
    void loadKeys();
    void saveKeys();
    void saveConnection(const ProviderConnection& connection, const std::string& key);
    void clearConnectionKey(const ProviderConnection& connection);
    void removeConnection(const ProviderConnection& connection);
    // Choosing a language-model preset: its endpoint, an empty model, and an empty key field.
    void chooseProviderPreset(ProviderPreset preset);
    void useInstalledOllama();

    // History.
    void replayAudio(const Transcript& transcript);
    void stopPlayback();
    void reprocess(const Transcript& transcript, std::optional<DictationMode> mode);
    void deleteTranscript(const Transcript& transcript);
    void clearHistory();
    void importAudio(bool asMeeting);
    void exportTranscript(const Transcript& transcript);
    // False when the edits are refused, or their save is refused before it is written; `saved`, when given,
    // learns the outcome of a save that was handed over. Edits whose save failed for good are undone; those
    // the store keeps to save again stay, and land with the retried save.
    bool saveTranscriptEdits(const Transcript& transcript, const std::string& text,
                             const std::vector<CorrectionSuggestion>& corrections,
                             std::function<void(SaveOutcome)> saved = {});

    // Vocabulary as a CSV file. The import reads the file off the main thread and merges it on the main
    // queue; a file chosen while an import still reads replaces that import, which ends without a change.
    void importVocabulary();
    void exportVocabulary();

    // Configuration sync through a shared folder, export and import. None of them throws: failures go to
    // error(), the states of sync to syncStatus().
    // Asks for a folder, inspects it, stops automatic sync and saves the folder with automatic sync off.
    void chooseSyncFolder();
    // Publishes the current library into the chosen folder, or reports the conflict copy made instead.
    void pushConfiguration();
    // Applies the folder's configuration, merged with this computer's history and machine-local settings.
    void pullConfiguration();
    void startConfigurationSync(ConfigurationSyncService::InitialChoice initialChoice);
    void stopConfigurationSync();
    // Writes the library without its history to a JSON file the user chooses.
    void exportConfiguration();
    // Applies a configuration file (at most 5,000,000 bytes) with this computer's machine-local settings
    // kept.
    void importConfiguration();
    // Registers or removes the login item; the setting follows what the login item then reports.
    void setLaunchAtLogin(bool enabled);
    // What the login item reports now, as the Configuration page's caption says it.
    std::string launchAtLoginStatus() const;

    // Saves the edited settings and modes: checks every shortcut (a problem is reported and nothing is
    // saved), saves the whole library and, once it is on disk, registers the shortcuts again; prunes retained
    // audio and reports "Settings saved" only when the registration succeeded.
    void applySettings();

    // The Configuration page's edits, pending until its "Save settings": they stay out of library(), so that
    // nothing else that saves the library meanwhile (another page's immediate save, a sync) writes them.
    // The settings as that page shows them: the library's, with the pending edits over them.
    AppSettings editedSettings() const;
    // Records one pending edit; `field` names the setting it sets, and an edit of the same field replaces
    // the one before. Nothing is saved.
    void editSettings(const std::string& field, std::function<void(AppSettings&)> edit);
    // Whether the pending edits would change the library's settings.
    bool hasSettingsEdits() const;
    // "Save settings": the shortcuts as edited are checked (a problem is reported, and the edits stay
    // pending), then the edits go into the library and applySettings() saves and applies them.
    void applyEditedSettings();

    // What is typed in a vocabulary entry's fields, pending until that entry's own Save: it stays out of
    // library(), so that nothing else that saves the library meanwhile writes it, and here rather than in the
    // page, so that leaving the page keeps it and coming back shows it again.
    // `entry` as its fields show it: with what was typed there over it.
    VocabularyEntry editedVocabularyEntry(VocabularyEntry entry) const;
    // Records what was typed in a field of the entry with `id` (none: that field was not typed in). Nothing
    // is saved, and nothing is announced: only the field typed in shows it.
    void editVocabularyEntry(const platform::Uuid& id, std::optional<std::string> phrase,
                             std::optional<std::string> replacement);
    // The entry's own Save: what was typed in its fields goes into the library (the fields typed in, nothing
    // else of the entry), which is then saved. `row` is where the entry was last seen.
    void saveVocabularyEntry(std::size_t row, const platform::Uuid& id);
    // Whether an entry of the vocabulary holds, typed in its fields, what differs from it and was not saved.
    bool hasVocabularyEdits() const;

    // Text typed and kept only by its own Save, wherever it waits: the pages below report theirs here at
    // start, a sheet while it is open; a quit the user asks for asks here first.
    UnsavedDrafts& unsavedDrafts() { return unsavedDrafts_; }
    const UnsavedDrafts& unsavedDrafts() const { return unsavedDrafts_; }
    // The Workflows editor's working copy (its name, phrase, enabled flag and actions), which only "Save
    // workflow" puts into the library: here rather than on the page, so that leaving the page keeps it.
    VoiceWorkflow& workflowDraft() { return workflowDraft_; }
    // The editor switched to the saved workflow with `id` (its Edit), or to a new one (New): the working copy
    // it shows is set aside while it holds typed text, as a vocabulary entry keeps its own, and what was set
    // aside for the workflow shown next comes back; New brings back a workflow typed and never saved before
    // it makes a fresh one. editWorkflow() changes nothing when no workflow has `id`.
    bool editWorkflow(const platform::Uuid& id);
    void editNewWorkflow();
    // A workflow's Delete: it leaves the library, which is then saved, and what was typed for it and set
    // aside goes with it; true when such typed text went. The editor's copy, when it shows that workflow,
    // stays there for its Save to add it again; once the editor switches away, it goes as well.
    bool deleteWorkflow(const platform::Uuid& id);
    // What was typed in a provider connection's "New API key" field and not saved; empty when nothing.
    std::string typedConnectionKey(const platform::Uuid& id) const;
    void typeConnectionKey(const platform::Uuid& id, std::string key);
    // The Vocabulary page's add row as typed and not added yet: only its Add puts it into the library.
    struct VocabularyAddition {
        std::string phrase;
        std::string replacement;
    };
    VocabularyAddition& vocabularyAddition() { return vocabularyAddition_; }
    // The Workflows page's shared workflow JSON as typed and not imported yet: only its import puts the
    // workflow it describes into the library.
    std::string& sharedWorkflowJSON() { return sharedWorkflowJSON_; }
    // What was typed in a meeting's "Ask this meeting a question", by the meeting's id: kept while the card
    // goes with its page, and warned of by a quit until its answer has come, by the page it was typed on.
    std::string meetingQuestion(const platform::Uuid& meetingID) const;
    void typeMeetingQuestion(const platform::Uuid& meetingID, std::string question);
    // The Accuracy lab's two texts, which nothing saves: they last while the program runs.
    struct AccuracyTexts {
        std::string reference;
        std::string hypothesis;
    };
    AccuracyTexts& accuracyTexts() { return accuracyTexts_; }

    // Local automation: starts (or restarts) the automation folder with the store's request handler while the
    // setting is on, stops it while the setting is off; nothing without desktop integration.
    void updateAutomation();
    // Executes one automation request on the recording controls or the saved configuration and gives its
    // reply to `respond`; never throws. A configuration change is saved at once and answered once its save
    // has ended: undone, and answered with the failure, when it could not be saved.
    void applyAutomation(const AutomationCommand& command, AutomationService::Respond respond);
    const AutomationService* automation() const { return automation_.get(); }
    // The status while the automation folder cannot be used: the Errors page and standard error say why,
    // once.
    static constexpr std::string_view kAutomationUnansweredStatus = "Automation requests cannot be answered";

    // Where audio and text go with the current settings, for the privacy section.
    std::string dataFlowDescription() const;

    // The settings, endpoints and keys of one mode's requests. Throws AppError, ProviderError or the
    // keyring's error.
    ResolvedProviderRoute providerRoute(const DictationMode& mode) const;
    // The recording overlay's text: the tail of the live text during fast dictation, else the status.
    std::string recordingOverlayText() const;

    // Hands a recording to the processing task with everything it uses frozen now. Refuses silently while
    // busy, and with a message while the library may not be saved.
    void process(ProcessArguments arguments);

    // Captures: dictations, meetings and voice commands.
    // Starts a capture, or stops the running one whatever the arguments (any toggle stops any capture).
    // `modeOverride` wins over every other mode choice; `title` is kept for meetings only. Never fails to
    // its caller: the outcome shows in status(), error() and the published flags. The waiting part of the
    // start runs as a task in the capture slot. Why nothing was started or stopped, when so (busy, quietly;
    // a library that cannot be saved, said as an error too).
    Refusal toggleRecording(bool asMeeting = false, std::optional<DictationMode> modeOverride = std::nullopt,
                            std::optional<std::string> title = std::nullopt, bool asCommand = false);
    // The voice-command shortcut: stops a running voice command or starts one; ignored during a dictation
    // or a meeting.
    void toggleWorkflowRecording();
    // Ends the running capture at once with "Finishing recording…" and hands the recording on from a
    // finishing task; does nothing, and says so, when no capture records.
    Refusal stopRecording();
    // Throws away whatever capture work is under way (a start, a capture, a stop, a processing, a workflow,
    // one awaiting approval) without producing text; a placeholder and its recording that a stop or a
    // processing has already saved stay for a retry. During quit-time cleanup only the workflow is touched.
    // With nothing under way it clears what the last capture left (its live text, the status says
    // "Cancelled"), unless "Encrypt library" runs, which it does not stop: then it changes nothing. Why
    // nothing was cancelled, when so.
    Refusal cancel();
    // Escape, from the global monitor and from the window's own shortcut alike: cancel() for a start, a
    // dictation or voice command (recorded, stopped or processed) and a voice workflow (running or awaiting
    // approval). A meeting in any phase (recorded, stopped, transcribed) is left alone, and with nothing
    // running the key changes nothing.
    void cancelFromEscape();
    // Runs the voice workflow waiting for approval; nothing while busy.
    void approveWorkflow();
    void stopWorkflow();
    // Stops previews, streaming recognition, the resident recogniser's session and live translation, and
    // detaches the audio sinks. Harmless when nothing runs.
    void stopCaptionServices();

    // Text tasks: a language model over selected text or a saved transcript, in the processing slot.
    // Each does nothing while busy; problems show in error() and status().
    void transformSelection(std::optional<DictationMode> mode = std::nullopt,
                            std::optional<CapturedContext> context = std::nullopt);
    void reformat(const Transcript& transcript, std::optional<DictationMode> mode = std::nullopt);
    void askMeeting(const Transcript& transcript, const std::string& question);

    // Quit-time cleanup: hides the panels, stops the desktop, sync, automation and the live recognisers,
    // stops or cancels a capture and waits for the store's tasks. Never fails; a second call returns at once.
    platform::Task<void> prepareForTermination();
    // While the quit's cleanup runs, what it waits for ("Quitting once your changes are saved…"), shown in
    // place of the status; empty before.
    const std::string& quitProgress() const { return quitProgress_; }
    // The status line the window and the tray show: the quit's progress while it runs, else the status.
    const std::string& statusLine() const { return quitProgress_.empty() ? status_ : quitProgress_; }
    // The program ends before the quit's cleanup has (`why`: its deadline passed, a second termination
    // signal came): says on standard error what the cleanup leaves unfinished and where the next start
    // finds it.
    void terminationGivenUp(std::string_view why);
    // What ending the program now, before the quit's cleanup has ended, would leave unfinished, as
    // terminationGivenUp says it (without its first line): for the user to choose to quit now. Empty:
    // nothing.
    std::vector<std::string> leftByQuittingNow() const;

    // State of the running capture.
    const platform::TaskHandle<void>& startingTask() const { return startingTask_; }
    const platform::TaskHandle<void>& workflowTask() const { return workflowTask_; }
    const std::optional<platform::Uuid>& captureID() const { return captureID_; }
    bool isFinishingCapture() const { return isFinishingCapture_; }
    bool meeting() const { return meeting_; }
    const std::optional<std::string>& recordingTitle() const { return recordingTitle_; }
    const std::optional<DictationMode>& recordingMode() const { return recordingMode_; }
    bool captureSoundFeedback() const { return captureSoundFeedback_; }
    const HoldRecordingOwnership& holdRecordingOwnership() const { return holdRecordingOwnership_; }
    // Ends a capture that held no speech: removes the placeholder entry (one without raw text) with that id,
    // saves the history and deletes the recording when it is the application's own and nothing refers to
    // it; then clears the paste context, live text, warning and error, hides the overlay and shows the ready
    // status, once the save is on disk. When the save fails the entry is put back, the audio kept, and
    // AppError is thrown.
    platform::Task<void> finishWithoutSpeech(std::optional<platform::Uuid> entryID,
                                             std::filesystem::path audioPath) override;

private:
    friend class AppStoreTestPeer;

    template <class T, class U> void publish(T& field, U&& value) {
        objectWillChange();
        field = std::forward<U>(value);
    }
    void flushChanges();
    std::weak_ptr<int> lifetime() const { return lifetime_; }
    // Writes `lines` to standard error, each after "Lumaret: ", in one write, so that lines of other threads
    // do not mix into them: standard error goes to the desktop's journal, where what nobody saw in the window
    // can be found.
    static void sayOnStandardError(const std::vector<std::string>& lines);
    // Ends the run of "Encrypt library" and says how it ended: in the status, in the error log, or (stopped
    // by a quit, or waited for by one) on standard error.
    void encryptionEnded(const std::exception_ptr& failure);

    // Says once in a run, on the Errors page and on standard error, that the library folder cannot be made
    // private and the library is saved there all the same.
    void libraryFolderNotPrivate(const std::string& reason);
    // The same, from any thread: what every writer into the library folder is given to tell.
    LibraryFolder::NotPrivate folderNotPrivateTeller();
    // A folder within the library folder, for a writer that takes it through the library folder's check.
    FolderInLibrary inLibrary(std::filesystem::path within);
    // The library folder opened for a write of the store's own (main thread): refused as every writer
    // refuses it, and said once in a run when it cannot be made private.
    LibraryFolder openLibraryFolder();
    void openLibrary();
    void backUpUnreadableLibrary(const std::string& reason);
    // Reports a library that could not be opened: in the error log and in the start-up dialog.
    void reportLibraryProblem(const std::string& message);
    void wireUp(bool loadCredentials);
    // Reports what the Workflows, Snippets, Modes, Vocabulary, Models library and Accuracy lab pages keep
    // typed and unsaved.
    void reportUnsavedDrafts();
    // Whether the Models library page's fields hold what differs from the library saved and the keyring.
    bool hasProviderEdits() const;
    void setWorkflowDraftAside();
    struct MeetingQuestion;
    bool awaitsItsAnswer(const platform::Uuid& meetingID, const MeetingQuestion& question) const;
    // What the in-place edits of the pages are told apart from (see app_store_drafts.cpp).
    const LibraryState& savedOrOnItsWay() const;
    void setTranscriptEncryptionEnabled(bool value) { publish(transcriptEncryptionEnabled_, value); }
    void setHasPlaintextLibraryCopy(bool value) { publish(hasPlaintextLibraryCopy_, value); }
    void setVaultWarning(std::optional<std::string> value) { publish(vaultWarning_, std::move(value)); }
    void setMeetingRecordingsPath(std::string value) { publish(meetingRecordingsPath_, std::move(value)); }
    void setPlayingTranscriptID(std::optional<platform::Uuid> value) {
        publish(playingTranscriptID_, std::move(value));
    }
    void updateReadinessNotice();
    // Follows the model downloads: announces their changes, and makes a model that a download has just
    // installed the local model when the chosen one cannot be used.
    void modelDownloadsChanged();
    std::string currentSpeechAccount() const;
    std::string currentRewriteAccount() const;
    // Saves lastSavedLibrary with the history of `library`: a side change without the user's other edits.
    bool persistHistory(std::function<void(bool saved)> saved = {});
    // What a save says once it has ended, unless other work has said something since `said` was shown.
    void setStatusAfterSave(const std::string& said, std::string value) {
        if (status_ == said)
            setStatus(std::move(value));
    }
    void setSyncStatusAfterSave(const std::string& said, std::string value) {
        if (syncStatus_ == said)
            setSyncStatus(std::move(value));
    }
    // Puts back what a change altered once the save that carried it has failed, in the library and in the
    // latest document handed to the writer, which later side saves and the keyring retry start from: no later
    // save writes it, and one handed over before the failure was known is followed by a save without it.
    // `restore` takes back that change alone, so that other edits, saved or not, stay. (A save refused before
    // it was handed over needs only the library put back.)
    // The recording ledger's lists are put back in the same step: a deletion taken back never happens later.
    void undoUnsaved(const std::function<void(LibraryState&)>& restore);
    // What a change does once the save that carried it failed: one the store keeps to save again stays as
    // shown and lands with the retried save, where `landed` (when given) learns the document written; one
    // refused for good is taken back (undoUnsaved). True when it is kept. A change taken back while its save
    // is kept would be said to be kept and never be written: a change whose save fails comes here, or learns
    // from savedOrKept (a task, which reads the outcome later) whether to take itself back.
    bool changeNotSaved(const std::function<void(LibraryState&)>& restore,
                        std::function<void(const LibraryState& written)> landed = {});
    // What a finished background save means for the store: a failure is reported, and the success of the
    // newest document handed over ends the wait of changes kept for the retry.
    void saveEnded(const std::shared_ptr<const LibraryState>& document, const std::exception_ptr& failure);
    void settingsSaved(const std::shared_ptr<const LibraryState>& saved);
    void finishProcessing(const platform::Uuid& processingID);
    // Orders out the recording overlay at the end of an activity, unless it shows a failure's message, which
    // stays for its own few seconds.
    void hideOverlayAfterActivity();
    void activateApplication();
    // The desktop's hold inputs and mode shortcuts.
    void holdStart(HoldRecordingOwnership::Source source);
    void holdEnd(HoldRecordingOwnership::Source source);
    void runModeShortcut(const platform::Uuid& modeID);
    // Replaces the library's configuration with one from elsewhere after checking it, backing up the current
    // one into the library folder. Throws AppError (or the platform's error) and then changes nothing, except
    // that a backup stays when only the final save failed. `saved` learns whether it reached the disk; when
    // it failed for good, the configuration is taken back, and edits made since stay; when the store keeps it
    // to save again, it stays and lands with the retried save.
    void applySharedConfiguration(const LibraryState& configuration,
                                  std::function<void(SaveOutcome)> saved = {});
    // Saves the setting of automatic sync as the service's state says.
    void saveAutomaticSyncSetting(bool running);
    // A push or pull that failed: the message goes to the error log and to the sync status.
    void syncFailed(const std::string& message);

    // Captures (their definitions live beside the members that use them).
    struct CapturePlan;
    struct FinishPlan;
    struct TextTaskSnapshot;
    using TextOperation = std::function<platform::Task<void>()>;
    platform::Task<void> runStart(CapturePlan plan);
    platform::Task<void> startCaptureSteps(const CapturePlan& plan);
    platform::Task<void> prepareLiveText(const CapturePlan& plan);
    void startPreviews(const CapturePlan& plan);
    void tickCaptureTimer();
    platform::Task<void> runFinish(FinishPlan plan);
    platform::Task<void> finishCapture(FinishPlan& plan);
    platform::Task<void> finishFastDictation(FinishPlan& plan, std::filesystem::path recording);
    // Reports a failed finishing (unless cancelled or quitting); the overlay shows `notice` when one is
    // given, else the failure's text.
    void failFinishing(const FinishPlan& plan, const std::exception_ptr& failure, bool cancelled,
                       const std::string& notice = {});
    // The running capture could not write its audio: it stops at once (one still starting, once it runs).
    void captureCouldNotWrite();
    // What became of the tracks of a capture whose audio could not be written.
    struct UnwrittenCaptureKept {
        std::string details; // a line for each track: where it is kept, or why it could not be
        bool inHistory = false;
    };
    // Completes each track as far as it was written and keeps it in the history awaiting transcription.
    platform::Task<UnwrittenCaptureKept> keepUnwrittenCapture(FinishPlan plan, CaptureWriteFailure failure);
    bool handOverFastDictation(ProcessArguments arguments);
    // What a capture is kept for.
    enum class KeptFor {
        // the work that captured it transcribes it next: done with once that work has ended (never at quit,
        // when the next start says that it awaits its transcription)
        transcription,
        later, // awaiting transcription, said at once (a meeting's track, a capture refused by the disk)
        // a start's recovery, which says that it kept the capture and is then done with it, and leaves a
        // capture whose save or move the disk refuses for a later start (never waiting)
        recovery,
    };
    // Keeps a stopped capture as an entry awaiting its transcription (the capture's mode and duration, no
    // text): keepCapture, waited for.
    platform::Task<KeptRecording> keepRecording(const FinishPlan& plan, std::filesystem::path recording,
                                                Transcript entry, KeptFor purpose);
    // What a recording that was not kept says: where it is and what becomes of it.
    static std::string notKeptMessage(const KeptRecording& kept);
    // The captures that ended runs left unfinished in `runs` (Options::interruptedRuns) kept in the history,
    // each run's other work removed once its captures are, and its lock let go; what could not be kept stays
    // for a later start. Then the recordings in storage that no entry refers to are kept in the history.
    platform::Task<void> recoverInterruptedCaptures(std::filesystem::path runs);
    // Of the captures among a run's entries, those whose entries a run saved before it ended (told by their
    // names): the copies whose recordings are in place already are removed, the others are listed as on
    // their way to the places their entries name. Gives each of the latter with that place. Before anything
    // waits, so that a deletion of such an entry meanwhile takes its capture with it. Captures whose
    // deletion is under way are left to go with it.
    std::map<std::filesystem::path, std::filesystem::path>
    resumeSavedCaptures(std::vector<std::filesystem::path>& entries);
    // One interrupted capture kept: moved into the place its saved entry names (`place`), or completed and
    // kept with a new entry. False when it stays where it is; `unreadable` counts a capture that held no
    // audio that can be read, which is left to go with its run's other work.
    platform::Task<bool> keepInterruptedCapture(InterruptedCapture capture,
                                                std::optional<std::filesystem::path> place, int& unreadable);
    // What earlier versions left in storage without an entry (a run that ended between moving a recording
    // into storage and saving its entry), kept in the history as awaiting transcription.
    platform::Task<void> keepUnreferencedRecordings();
    // Says that a recording a run did not finish was kept in the history, awaiting its transcription: what a
    // start's recovery found of it when one kept it (`recovered`), else that the run ended before it had
    // finished it.
    void sayKept(const std::string& place, std::optional<RecordingStorage::Recovered> recovered);

    // Recordings entering and leaving storage (see app_store_recordings.cpp).
    struct PendingSave;
    // `recovered`: what a start's recovery found of the capture it keeps (RecordingLedger::Arrival).
    platform::TaskHandle<KeptRecording>
    keepCapture(const std::filesystem::path& capture, Transcript entry, KeptFor purpose,
                std::optional<RecordingStorage::Recovered> recovered = std::nullopt);
    platform::Task<KeptRecording> finishKeeping(std::filesystem::path capture, std::filesystem::path place,
                                                platform::Uuid entryID, std::shared_ptr<PendingSave> pending,
                                                bool byRecovery);
    // Moves a capture whose entry is saved to its place, off the main thread; the failure's text when it
    // could not (the capture then stays, still on its way). `leftovers`: a move that an earlier run ended
    // part-way may have left a partial copy beside the place.
    platform::Task<std::optional<std::string>> moveIntoStorage(std::filesystem::path capture,
                                                               std::filesystem::path place, bool leftovers);
    // What is said of a capture whose move to its place failed with `failure`: where it waits, and when it
    // is moved again (a start's recovery: at the next start).
    static std::string notMovedMessage(const std::filesystem::path& place,
                                       const std::filesystem::path& capture, const std::string& failure,
                                       bool byRecovery);
    // A recording in storage that a processing about to run transcribes for the entry `replacing`, which
    // awaits its transcription (a retry), is listed as on its way in place until that work has ended, as a
    // capture is: a run that ends first leaves it for the next start to say, or to drop its audio once its
    // text was saved when the settings keep none.
    void listRetriedRecording(const std::filesystem::path& audio,
                              const std::optional<platform::Uuid>& replacing);
    // Lists the application's own recordings that `document` drops the last reference to (see persist).
    void listDroppedRecordings(const LibraryState& document);
    // A save is on disk (`written`): the recordings leaving are settled, and the captures it names that wait
    // for it move.
    void recordingsSaved(const LibraryState& written);
    // Moves the captures whose entries a later save put on disk (KeptRecording::Outcome::waiting), and those
    // whose move failed (KeptRecording::Outcome::notMoved), once no capture is being finished or processed:
    // that work reads them where they are.
    void moveSavedArrivals();
    // The recordings in their places are done with, unless a work of this run transcribes them and has not
    // ended; while a capture whose move failed waits, its move is tried again every kSaveRetryInterval.
    void endArrivals();
    // Drops the recordings of transcribed entries at `places` when the settings keep no audio: a run ended
    // before its final save did.
    void dropAudioNotKept(const std::vector<std::string>& places);
    // What a start does with the recordings of an earlier run that are in their places and done with: the
    // audio of transcribed ones that the settings do not keep is dropped while they are still listed, then
    // each that awaits its transcription is said to be kept, once the list without it is on disk: once, by
    // this start or, should it end first, the next.
    RecordingLedger::Settling settlingEarlierArrivals();
    // What an earlier run left on its way into storage and out of it, settled at start-up.
    void settleRecordingsAtStart();
    platform::Task<void> runMeetingTeardown(platform::Uuid token);
    platform::Task<void> runWorkflow(VoiceWorkflow workflow);
    platform::Task<void> runVocabularyImport(std::filesystem::path file, std::uint64_t import);
    platform::Task<void> runVocabularyExport(std::filesystem::path file, std::uint64_t exported);
    // What a piece of long work of one kind (a vocabulary import, an export) says in the status line while it
    // runs: the pieces begun so far (the last is the one under way), what it said last, and the status it
    // replaced, which comes back when it ends without a word of its own. A newer piece of the same kind takes
    // the status over from an older one, and none says anything once something else has been said since.
    struct WorkStatus {
        std::uint64_t begun = 0;
        std::string said;
        std::string replaced;
    };
    // Says `status` for a new piece of `work` and returns its number.
    std::uint64_t beginSaying(WorkStatus& work, std::string status);
    // Whether the status is still what the piece `piece` of `work` said last, and that piece the latest.
    bool saying(const WorkStatus& work, std::uint64_t piece) const;
    // Says `status` for the piece, as long as saying() holds.
    void keepSaying(WorkStatus& work, std::uint64_t piece, std::string status);
    // Puts back the status the work replaced, as long as saying() holds.
    void endSaying(const WorkStatus& work, std::uint64_t piece);
    // Says how a piece of `work` ended (a failure), whatever was said meanwhile; the next piece replaces it
    // as its own, so that the status before the work is what comes back.
    void sayEnd(WorkStatus& work, std::string status);
    // Tells the status how far the piece is, from any thread: `text` of the percent, said on the main queue.
    std::function<void(int percent)> percentSayer(WorkStatus& work, std::uint64_t piece,
                                                  std::string (*text)(int percent));
    // The user-facing text of a failure.
    static std::string describe(const std::exception_ptr& failure);
    // Text tasks.
    void runTextTask(std::string status, TextOperation operation);
    platform::Task<void> runTextOperation(platform::Uuid id, TextOperation operation);
    TextTaskSnapshot textTaskSnapshot(DictationMode mode) const;
    ResolvedProviderRoute textTaskRoute(const TextTaskSnapshot& snapshot) const;
    platform::Task<void> transformSelectionTask(TextTaskSnapshot snapshot, std::string selection);
    platform::Task<void> reformatTask(TextTaskSnapshot snapshot, Transcript transcript, std::string prepared,
                                      std::string instruction);
    platform::Task<void> askMeetingTask(TextTaskSnapshot snapshot, Transcript transcript,
                                        std::string question);

    // The environment of the store; not part of its published state.
    platform::MainQueue& queue_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0); // tasks and callbacks hold it weakly
    std::shared_ptr<platform::SecretStore> secrets_;
    KeychainService keychain_;
    std::shared_ptr<platform::FileChooser> fileChooser_;
    platform::AudioPlayerFactory makePlayer_;
    std::shared_ptr<platform::UserDefaults> userDefaults_;
    std::function<platform::Date()> clock_;
    ProcessingTaskBody processRecording_;
    std::function<std::unique_ptr<AutomationService>(const std::filesystem::path&)> makeAutomation_;
    std::map<ObserverID, std::function<void()>> observers_;
    ObserverID nextObserverID_ = 1;
    bool flushPosted_ = false;

    // The store's fields, in their documented order.
    LibraryState library_;
    std::uint64_t libraryRevision_ = 0;
    std::map<std::string, std::function<void(AppSettings&)>> settingsEdits_; // by the field they set
    // What was typed in a vocabulary entry's fields and not saved; none: as stored.
    struct VocabularyDraft {
        std::optional<std::string> phrase;
        std::optional<std::string> replacement;
    };
    std::unordered_map<platform::Uuid, VocabularyDraft> vocabularyDrafts_; // by the entry's id
    VoiceWorkflow workflowDraft_;
    std::vector<VoiceWorkflow> workflowDraftsAside_; // typed and not saved, in the order set aside
    std::unordered_set<platform::Uuid>
        deletedWorkflows_; // by their Delete in this run: never set aside again
    std::unordered_map<platform::Uuid, std::string> connectionKeyDrafts_; // by the connection's id
    VocabularyAddition vocabularyAddition_;
    std::string sharedWorkflowJSON_;
    AccuracyTexts accuracyTexts_;
    struct MeetingQuestion {
        std::string typed;
        SidebarPage typedOn;
        std::string answered; // the question, trimmed, whose answer came last
    };
    std::unordered_map<platform::Uuid, MeetingQuestion> meetingQuestions_; // by the meeting's id
    UnsavedDrafts unsavedDrafts_;
    SidebarPage page_ = SidebarPage::home;
    std::string status_{kReadyStatus};
    bool isRecording_ = false;
    bool isProcessing_ = false;
    bool isStarting_ = false;
    std::vector<AppIssue> errorEvents_;
    std::optional<std::string> error_;
    std::string failureNotification_;
    std::uint64_t failureNotificationCount_ = 0;
    std::uint64_t failureNotices_ = 0;              // failures shown so far, the newest one's number
    std::optional<std::uint64_t> failureOnOverlay_; // the failure the overlay shows now
    bool showingWelcome_ = false;
    std::optional<std::string> libraryProblem_;
    std::optional<std::string> saveProblem_;
    std::optional<VellorquinURLCommand> pendingExternalCommand_;
    std::optional<std::filesystem::path> pendingImportPath_;
    platform::Date externalCommandDeadline_{-63'114'076'800.0}; // 0001-01-01, the distant past
    platform::Uuid externalCommandRevision_ = platform::Uuid::random();
    platform::Uuid activityRevision_ = platform::Uuid::random();
    std::string latestText_;
    std::optional<VoiceWorkflow> pendingWorkflow_;
    bool commandRecording_ = false;
    bool workflowRunning_ = false;
    std::unique_ptr<WorkflowActionRunning> workflowRunner_;
    platform::TaskHandle<void> workflowTask_;
    std::string speechKey_;
    std::string rewriteKey_;
    // The keys as the keyring holds them for the current accounts: what the fields show until typed in.
    std::string storedSpeechKey_;
    std::string storedRewriteKey_;
    std::string speechCredentialAccount_;
    std::string rewriteCredentialAccount_;
    double recordingSeconds_ = 0;
    float meter_ = 0;
    std::string syncStatus_{kSyncStatus};
    std::unique_ptr<ConfigurationSyncService> configSync_;
    std::optional<RecordingStorage> recordingStorage_;
    std::optional<LibraryVault> libraryVault_;
    bool transcriptEncryptionEnabled_ = false;
    bool hasPlaintextLibraryCopy_ = false;
    std::optional<std::string> vaultWarning_;
    std::string meetingRecordingsPath_;
    std::optional<std::string> recordingTitle_;
    bool fastDictationActive_ = false;
    std::string provisionalText_;
    std::unique_ptr<LiveMeetingTranslation> meetingTranslation_;
    std::optional<std::string> provisionalWarning_;
    std::unique_ptr<ProvisionalTranscriptionService> provisional_;
    std::unique_ptr<StreamingSpeechService> streamingSpeech_;
    std::unique_ptr<LocalWhisperLiveService> localWhisper_;
    std::unique_ptr<ModelReadinessOverlay> modelReadinessOverlay_;
    std::unique_ptr<TranscriptCopyOverlay> transcriptCopyOverlay_;
    bool localWhisperActive_ = false;
    platform::TaskHandle<void> localWarmTask_;
    platform::TaskHandle<void> vocabularyImportTask_;
    WorkStatus vocabularyImportStatus_;
    platform::TaskHandle<void> vocabularyExportTask_;
    WorkStatus vocabularyExportStatus_;
    std::map<platform::Uuid, std::string> meetingAnswers_;
    std::unique_ptr<SoundControlService> soundControl_;
    // The capture under way played its start sound, so its stop and its cancel answer with theirs; cleared
    // once its work (its processing too) has ended, so that a cancel with nothing running stays silent.
    bool captureSoundFeedback_ = false;
    std::optional<std::string> soundWarning_;
    std::unique_ptr<ModelDownloadService> modelDownloads_;
    std::optional<std::string> downloadingModel_; // the download the store last saw running
    std::unique_ptr<DiarizationModelService> diarizationModels_;
    std::unique_ptr<OfflineDiarizationService> offlineDiarization_;
    std::unique_ptr<AudioRecorderService> recorder_;
    std::unique_ptr<MeetingAudioService> meetingRecorder_;
    std::unique_ptr<platform::AudioPlayer> player_;
    platform::RepeatingTimer playbackTimer_;
    std::optional<platform::Uuid> playingTranscriptID_;
    std::unique_ptr<DesktopIntegration> desktop_;
    std::unique_ptr<RecordingOverlay> overlay_;
    platform::RepeatingTimer timer_;
    // Start of the running capture on the queue's clock, so that elapsed time follows a test's virtual clock.
    std::optional<platform::MainQueue::TimePoint> startedAt_;
    std::optional<DictationMode> recordingMode_;
    platform::TaskHandle<void> processingTask_;
    platform::TaskHandle<void> startingTask_;
    platform::TaskHandle<void> recoveryTask_;
    std::optional<platform::Uuid> processingID_;
    // The processing in the slot transcribes a meeting while processingID_ holds this id.
    std::optional<platform::Uuid> meetingProcessingID_;
    bool meeting_ = false;
    bool isTerminating_ = false;
    std::string quitProgress_;
    // Held from the ask of "Encrypt library" (its save first included) until it has ended: one runs at a
    // time, and a quit sets it to stop that one before its vault has its name, or before it starts.
    std::shared_ptr<std::atomic<bool>> encryptionStop_;
    bool isFinishingCapture_ = false;
    bool captureWriteFailed_ = false; // the capture being started could not write: it stops once it runs
    HoldRecordingOwnership holdRecordingOwnership_;
    std::unique_ptr<ModeSwitcherPanel> modeSwitcher_;
    std::optional<platform::Uuid> captureID_;
    bool libraryWritable_ = true;
    // Why the start made the library unwritable, as it said it (empty while it is writable).
    std::string libraryRefusal_;
    // What a save, a recording or a processing task that the unwritable library refuses says: the cause the
    // start found, not a guess at it.
    enum class Refused { saving, recording, processing };
    std::string libraryUnwritableMessage(Refused refused) const;
    // The library on disk could not be read and was set aside for a new one: the recordings in storage were
    // another history's.
    bool librarySetAside_ = false;
    // The last document handed to the writer: what the disk holds once the writer is done.
    std::shared_ptr<const LibraryState> lastSaved_ = std::make_shared<const LibraryState>();
    std::shared_ptr<const LibraryState> lastWritten_ = lastSaved_;
    // The last document handed to the writer while its save has not ended.
    std::shared_ptr<const LibraryState> savePending_;
    std::unique_ptr<LibraryWriter> writer_;
    std::optional<RecordingLedger> ledger_;
    std::vector<platform::TaskHandle<KeptRecording>> keeping_; // cancelled when the store goes
    std::vector<platform::TaskHandle<void>> moves_;            // the same
    platform::RepeatingTimer moveRetryTimer_;
    // The save that ended last failed for a reason that passes, its document kept to be saved again.
    bool lastSaveKept_ = false;
    // What changes kept for the retry do once it has written them (see changeNotSaved).
    std::vector<std::function<void(const LibraryState& written)>> keptChangesLanded_;
    std::optional<LibraryState> unsavedLibrary_;
    platform::RepeatingTimer saveRetryTimer_;
    bool retryingSave_ = false;
    // While a save waits for the locked keyring: its unlocks, which retry the save at once, quietly.
    std::shared_ptr<void> keyringWatch_;
    bool retryOnceSaveEnds_ = false; // the keyring unlocked while a save was under way
    std::string unsavedBecause_;
    std::string unsavedMessage_; // what the failure kept in unsavedLibrary_ said
    bool libraryFolderNotPrivateSaid_ = false;
    void keepUnsaved(const LibraryState& document, const std::string& message, const std::string& because,
                     const std::string& until);
    // A save refused because the library could not be opened: what the change leaves in the window is kept
    // unsaved once its turn is over.
    void keepWhatCannotBeSaved();
    bool keepingWhatCannotBeSaved_ = false; // its look at the end of the turn is posted
    // "Changes not saved: " and why.
    std::string unsavedStatus() const;
    // Saves the kept document again without asking to unlock the keyring: nobody asked for this save just
    // now.
    void retryUnsavedLibrary();
    void watchKeyringUnlocks();
    void keyringMayHaveUnlocked();
    // Hands the document to the writer; an encrypted library's key is read asking to unlock the keyring only
    // when `prompt` allows.
    bool persist(LibraryState&& document, std::function<void(bool saved)> saved,
                 platform::UnlockPrompt prompt);
    std::unique_ptr<AutomationService> automation_;
    bool automationUnanswered_ = false; // said, until the automation folder answers again
    void automationErrorChanged(const std::optional<std::string>& error);
    std::unique_ptr<LoginItemService> loginItems_;
    bool desktopEnabled_;
    std::filesystem::path root_;
    std::function<void()> activateApplication_;
};

} // namespace vellorquin
