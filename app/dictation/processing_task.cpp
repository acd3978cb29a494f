#include "app/dictation/processing_task.h"

#include "app/desktop/desktop_integration.h"
#include "app/desktop/desktop_integration_service.h"
#include "app/desktop/recording_overlay.h"
#include "app/desktop/transcript_copy_overlay.h"
#include "app/library/failure_notice.h"
#include "app/library/keychain_service.h"
#include "app/library/library_state.h"
#include "app/library/meeting_template.h"
#include "app/library/meeting_transcript_evidence.h"
#include "app/library/platform_words.h"
#include "app/library/provider_http.h"
#include "app/library/recording_storage.h"
#include "app/library/snippet_expansion.h"
#include "app/library/text_processing.h"
#include "app/meetings/diarization_model_service.h"
#include "app/meetings/offline_diarization_service.h"
#include "app/meetings/speaker_transcript_alignment.h"
#include "app/transcription/mode_provider_routing.h"
#include "app/transcription/no_speech_policy.h"
#include "app/transcription/rewrite_protocol.h"
#include "app/transcription/transcription_service.h"
#include "app/workflows/workflow_action_running.h"
#include "app/workflows/workflow_execution.h"
#include "app/workflows/workflow_sharing.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/date.h"
#include "platform/error.h"
#include "platform/file_removal.h"
#include "platform/unicode.h"
#include "platform/url.h"

#include <chrono>
#include <exception>
#include <functional>
#include <system_error>

namespace vellorquin::ProcessingTask {
namespace {

using namespace std::chrono_literals;

constexpr auto kCommandFeedbackPause = 1500ms;
constexpr auto kCommandFailurePause = 2s;

std::string extensionOf(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    return extension;
}

// One run of the processing task: the job it was handed, and its working state.
class ProcessingRun {
public:
    ProcessingRun(ProcessingHost& store, ProcessingJob job)
        : store_(store), alive_(store.lifetimeToken()), job_(std::move(job)), entryID_(job_.replacing),
          currentAudio_(job_.audioPath), duration_(job_.duration) {}

    platform::Task<void> execute() {
        std::exception_ptr failure;
        try {
            co_await steps();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            co_await handleFailure(failure);
    }

private:
    // ---- The steps, in order.

    platform::Task<void> steps() {
        if (entryID_) {
            const Transcript* entry = findEntry();
            textSaved_ = entry != nullptr && !entry->raw.empty();
        }
        if (!store_.isTerminating())
            co_await platform::checkCancellation();
        if (job_.owned && !job_.replacing && !co_await secureOwnedRecording()) {
            // Its entry was deleted while it was kept, and the recording with it: nothing is left to do.
            if (isCurrent())
                store_.setStatus(std::string(kCancelledStatus));
            co_return;
        }
        // While quitting, the secured recording and its entry wait for a later run.
        if (store_.isTerminating())
            co_return;
        co_await platform::checkCancellation();

        if (job_.owned && !job_.isMeeting && !job_.stableRaw) {
            auto silenceCheck = platform::background([audio = audioFile()](std::stop_token stop) {
                return NoSpeechPolicy::isDigitalSilence(audio, stop);
            });
            const bool silent = co_await silenceCheck;
            if (silent) {
                co_await platform::checkCancellation();
                co_await store_.finishWithoutSpeech(entryID_, currentAudio_);
                co_return;
            }
        }

        if (!job_.owned && !job_.replacing && duration_ <= 0)
            co_await measureImportedAudio();

        if (job_.stableRaw) {
            result_.text = *job_.stableRaw;
        } else {
            route_ = resolveRoute(job_.mode, job_.defaultSpeechKey.value_or(""));
            const TranscriptionRequest request = transcriptionRequest();
            auto transcription = TranscriptionService::transcribeDetailed(request);
            result_ = co_await std::move(transcription);
        }

        co_await platform::checkCancellation();
        if (!isCurrent())
            co_return;

        if (NoSpeechPolicy::isEmptyTranscript(result_.text)) {
            if (job_.owned && !job_.isMeeting) {
                co_await store_.finishWithoutSpeech(entryID_, currentAudio_);
                co_return;
            }
            throw AppError(std::string(kNoSpeechRecognized));
        }

        if (job_.asCommand) {
            co_await voiceCommand();
            co_return;
        }

        cleaned_ = SnippetExpansion::expand(TextProcessing::replaceVocabulary(result_.text, job_.vocabulary),
                                            job_.snippets);
        co_await firstSave();

        if (job_.stableRaw)
            route_ = languageModelRouteOfStableText();
        if (job_.isMeeting && job_.settings.enableSpeakerSeparation)
            co_await labelSpeakers();
        co_await retainAudio();
        std::string finalText = cleaned_;
        const std::string instruction = formattingInstruction();
        if (!instruction.empty() && !platform::unicode::trimmed(route_->settings.rewriteModel).empty())
            finalText = co_await format(instruction);

        co_await platform::checkCancellation();
        if (!isCurrent())
            co_return;
        co_await finalSave(finalText);
        store_.setStatus(outcomeStatus(instruction));
        co_await deliver(finalText);
        // The text went where the user works; the history waits to be saved, or the recording to be moved in.
        if (unsaved_) {
            historyRefused_ = true;
            throw AppError(*unsaved_);
        }
        if (notMoved_ && audioFile() != currentAudio_) {
            recordingSaid_ = true;
            throw AppError(*notMoved_);
        }
        if (notCopied_) {
            textSaid_ = true;
            throw AppError(*notCopied_);
        }
    }

    // A placeholder entry is saved for the recording, and the recording moved into the recordings folder
    // (readable by its owner only), before anything else can fail. A save the disk refuses for a time does
    // not stop the run: the entry waits in the history for the store's next try, and the recording is read
    // where the capture is. False when the entry was deleted meanwhile, and the recording with it.
    platform::Task<bool> secureOwnedRecording() {
        Transcript placeholder;
        placeholder.date = platform::Date::now();
        placeholder.title = awaitingTitle(job_.isMeeting, job_.meetingTitle);
        placeholder.mode = job_.mode.name;
        placeholder.duration = duration_;
        placeholder.isMeeting = job_.isMeeting;
        entryID_ = placeholder.id;
        const platform::TaskHandle<KeptRecording> keeping =
            store_.keepCapture(currentAudio_, std::move(placeholder));
        // From here on the recording is the keeping's, which ends even when this task is cancelled (a quit
        // waits for this task, and so for it).
        recordingHandedOver_ = true;
        co_await keeping.completion();
        if (alive_.expired())
            throw platform::CancellationError();
        const KeptRecording kept = keeping.result();
        currentAudio_ = kept.audio;
        switch (kept.outcome) {
        case KeptRecording::Outcome::kept:
            recordingKept_ = true;
            co_return true;
        case KeptRecording::Outcome::waiting:
            co_return true;
        case KeptRecording::Outcome::notMoved:
            // Its entry is saved; the capture is read where it is and moves in once it can.
            notMoved_ = kept.message;
            co_return true;
        case KeptRecording::Outcome::deleted:
            co_return false;
        case KeptRecording::Outcome::notSaved:
            throw AppError(preservedMessage(kept.audio));
        }
        co_return true;
    }

    // A file the user brought has no recording time: its entry gets the audio's own length. A file whose
    // length cannot be read keeps none; its transcription says what is wrong with it.
    platform::Task<void> measureImportedAudio() {
        auto length = platform::background([audio = audioFile()] {
            try {
                return platform::audio::probe(audio).duration();
            } catch (const std::exception&) {
                return 0.0;
            }
        });
        duration_ = co_await std::move(length);
    }

    ResolvedProviderRoute resolveRoute(const DictationMode& mode, std::string defaultSpeechKey) const {
        const KeychainService& keychain = store_.keychain();
        return ModeProviderRouting::resolve(
            mode, job_.settings, job_.connections, std::move(defaultSpeechKey),
            job_.defaultRewriteKey.value_or(""),
            [&keychain](const std::string& account) { return keychain.load(account); });
    }

    TranscriptionRequest transcriptionRequest() const {
        const AppSettings& settings = route_->settings;
        TranscriptionRequest request;
        request.audioPath = audioFile();
        if (platform::Url::parse(settings.speechEndpoint))
            request.endpoint = settings.speechEndpoint;
        request.apiKey = route_->speechKey;
        request.model = settings.speechModel;
        request.language = job_.mode.language == "auto" ? job_.settings.language : job_.mode.language;
        for (const VocabularyEntry& entry : job_.vocabulary)
            request.vocabulary += (request.vocabulary.empty() ? "" : ", ") + entry.phrase;
        request.localExecutable = settings.localExecutable;
        request.localModel = settings.localModel;
        request.provider = settings.speechProvider;
        return request;
    }

    platform::Task<void> firstSave() {
        const std::string title = titleFor(cleaned_);
        const bool updated = editEntry([&](Transcript& entry) {
            entry.segments = result_.segments;
            entry.raw = result_.text;
            entry.text = cleaned_;
            entry.title = title;
            entry.mode = job_.mode.name;
        });
        if (!updated) {
            // The entry was deleted meanwhile (or there never was one): the text gets a new one.
            Transcript entry;
            entry.date = platform::Date::now();
            entry.title = title;
            entry.raw = result_.text;
            entry.text = cleaned_;
            entry.mode = job_.mode.name;
            entry.duration = duration_;
            entry.segments = result_.segments;
            entry.isMeeting = job_.isMeeting;
            entryID_ = entry.id;
            store_.updateLibrary(
                [&entry](LibraryState& library) { library.history.insert(library.history.begin(), entry); });
        }
        store_.setLatestText(cleaned_);
        // Saved only once it is on the disk: the text shown is not the one an earlier run saved, and a save
        // that failed must not be said to have saved it.
        textSaved_ = false;
        textInHistory_ = true;
        if (!co_await savedLibrary(kHistoryNotSaved)) {
            historyRefused_ = true;
            throw AppError(std::string(kHistoryNotSaved));
        }
    }

    // A run on live text resolved no route; formatting needs the language-model half of one, whatever the
    // speech connection of the mode says.
    ResolvedProviderRoute languageModelRouteOfStableText() const {
        if (job_.mode.processingInstruction().empty())
            return {job_.settings, "", job_.defaultRewriteKey.value_or("")};
        DictationMode mode = job_.mode;
        mode.speechConnectionID.reset();
        return resolveRoute(mode, "");
    }

    platform::Task<void> labelSpeakers() {
        DiarizationModelService& models = store_.diarizationModels();
        if (!models.isInstalled())
            throw AppError(std::string(kSpeakerModelsMissing));
        if (result_.segments.empty())
            throw AppError(std::string(kSpeakerLabelsNeedTimestamps));
        store_.setStatus(separatingSpeakersStatus());
        auto diarization = store_.offlineDiarization().ranges(audioFile(), models.directory());
        const std::vector<SpeakerTimeRange> turns = co_await std::move(diarization);
        const TranscriptionResult labelled = SpeakerTranscriptAlignment::annotate(result_, turns);
        co_await platform::checkCancellation();
        editEntry([&labelled](Transcript& entry) { entry.segments = labelled.segments; });
        if (!co_await savedLibrary(kSpeakerLabelsNotSaved))
            throw AppError(std::string(kSpeakerLabelsNotSaved));
    }

    // A recording the application does not manage (an import) is copied into the recordings folder when
    // audio is retained, so that the entry keeps playable audio that the user's file does not own.
    platform::Task<void> retainAudio() {
        if (!job_.settings.retainAudio || store_.isManagedRecording(currentAudio_))
            co_return;
        const std::filesystem::path copy =
            store_.recordingStorage().destination(job_.isMeeting, extensionOf(currentAudio_));
        // Listed as on its way in until the entry that refers to it is saved: a run that ends first, or a
        // copy that fails part-way, leaves no file that nothing refers to.
        store_.listArrivingCopy(copy);
        try {
            store_.recordingStorage().copyRecording(audioFile(), copy);
        } catch (const std::exception& failure) {
            store_.arrivingCopyFailed(copy); // a disk that filled during the copy keeps nothing of it
            // The run goes on without the copy; once it is done it says what was not kept, and that the text
            // is saved.
            notCopied_ = "The audio could not be copied to " + copy.string() + ": " +
                         asSentence(platform::reasonOf(failure)) +
                         " Your recognized text is saved in History without it.";
        }
        if (notCopied_)
            co_return;
        editEntry([&copy](Transcript& entry) { entry.audioPath = copy.string(); });
        recordingKept_ = true;
        if (!co_await savedLibrary(kRetainedAudioNotSaved))
            throw AppError(std::string(kRetainedAudioNotSaved));
    }

    std::string formattingInstruction() const {
        if (job_.isMeeting)
            return instruction(meetingTemplateOrSummary(job_.settings.meetingTemplate));
        return job_.mode.processingInstruction();
    }

    // One language-model request, built, sent and read off the main thread.
    platform::Task<std::string> format(const std::string& instruction) {
        const AppSettings& settings = route_->settings;
        const auto endpoint = platform::Url::parse(settings.rewriteEndpoint);
        if (!endpoint)
            throw AppError(std::string(kInvalidFormattingEndpoint));
        store_.setStatus(std::string(kFormattingStatus));
        std::string text = cleaned_;
        if (job_.isMeeting) {
            std::vector<TranscriptionSegment> segments;
            if (const Transcript* entry = findEntry(); entry != nullptr && entry->segments)
                segments = *entry->segments;
            text = MeetingTranscriptEvidence::payload(cleaned_, segments, std::nullopt);
        }
        std::optional<std::string> context;
        if (job_.context)
            context = job_.context->promptData(platform::Date::now());
        auto exchange = platform::background([text = std::move(text), instruction, endpoint = *endpoint,
                                              key = route_->rewriteKey, model = settings.rewriteModel,
                                              context = std::move(context)](std::stop_token stop) {
            const platform::HttpRequest request =
                RewriteProtocol::request(text, instruction, endpoint, key, model, context);
            const std::string body = ProviderHTTP::send(request, stop);
            return RewriteProtocol::decode(body, endpoint);
        });
        co_return co_await exchange;
    }

    platform::Task<void> finalSave(const std::string& finalText) {
        const bool retain = job_.settings.retainAudio;
        store_.setLatestText(finalText);
        const std::string title = titleFor(finalText);
        editEntry([&](Transcript& entry) {
            entry.text = finalText;
            entry.title = title;
            if (!retain)
                entry.audioPath.reset();
        });
        // A recording no entry refers to once this is saved is removed by the store then.
        if (!co_await savedLibrary(kFinalTranscriptNotSaved)) {
            if (store_.isManagedRecording(currentAudio_))
                editEntry([this](Transcript& entry) { entry.audioPath = currentAudio_.string(); });
            throw AppError(std::string(kFinalTranscriptNotSaved));
        }
        store_.pruneRetainedAudio(true, platform::Date::now());
    }

    std::string outcomeStatus(const std::string& instruction) const {
        if (instruction.empty() || !route_->settings.rewriteModel.empty())
            return std::string(kReadyStatus);
        return std::string(kFormattingModelStatusPrefix) +
               (job_.isMeeting ? std::string(kMeetingNotes) : job_.mode.name);
    }

    // Says why the transcript had nowhere to go: a program focused at the stop is named.
    static std::string noFieldStatus(const DesktopIntegration& desktop) {
        switch (desktop.missingField()) {
        case DesktopIntegration::MissingField::noApplication:
            break;
        case DesktopIntegration::MissingField::accessibilityOff:
            return std::string(kPasteFailedStatusPrefix).append(integration_messages::kAccessibilityRequired);
        case DesktopIntegration::MissingField::noTextField: {
            const std::optional<std::string> name = desktop.targetAppName();
            return std::string(kPasteFailedStatusPrefix)
                .append(name && !name->empty() ? *name : std::string(kFocusedProgram))
                .append(kNoTextFieldStatusSuffix);
        }
        }
        return std::string(kNoFocusedFieldStatus);
    }

    // Only a fresh dictation is pasted, and only where both the settings and the mode ask for it.
    platform::Task<void> deliver(const std::string& finalText) {
        if (!job_.settings.autoPaste || !job_.mode.autoPaste || job_.isMeeting || !job_.owned)
            co_return;
        DesktopIntegration& desktop = store_.desktop();
        if (!desktop.hasFocusedTarget()) {
            store_.setStatus(noFieldStatus(desktop));
            store_.transcriptCopyOverlay().show(finalText);
            co_return;
        }
        std::optional<std::string> pasteFailure;
        try {
            auto paste = desktop.paste(finalText, false);
            co_await std::move(paste);
        } catch (const DesktopIntegration::IntegrationError& error) {
            pasteFailure = error.what();
        }
        if (pasteFailure) {
            store_.setStatus(std::string(kPasteFailedStatusPrefix) + *pasteFailure);
            store_.transcriptCopyOverlay().show(finalText);
        }
    }

    // ---- The voice-command road: the recognised text, unchanged, picks the workflow to run.

    platform::Task<void> voiceCommand() {
        const std::string recognized = result_.text;
        editEntry([&recognized](Transcript& entry) {
            entry.raw = recognized;
            entry.text = recognized;
            entry.title = std::string(kVoiceCommandTitlePrefix)
                              .append(platform::unicode::firstCharacters(recognized, kTitleCharacters));
        });
        textInHistory_ = true;
        if (!co_await savedLibrary(kHistoryNotSaved))
            co_return; // the store has reported the failed save; no workflow runs
        if (!job_.settings.retainAudio && job_.owned) {
            editEntry([](Transcript& entry) { entry.audioPath.reset(); });
            if (!co_await savedLibrary(kHistoryNotSaved)) {
                editEntry([this](Transcript& entry) { entry.audioPath = currentAudio_.string(); });
                co_return;
            }
        }
        store_.desktop().clearContext();

        const std::optional<VoiceWorkflow> workflow =
            WorkflowSharing::match(recognized, store_.library().workflows);
        if (!workflow) {
            showCommandStatus(
                std::string(kNoWorkflowStatusPrefix)
                    .append(platform::unicode::firstCharacters(recognized, kUnmatchedCommandCharacters)),
                commandFeedbackStyle());
            co_await platform::sleepFor(kCommandFeedbackPause);
            co_return;
        }
        store_.setWorkflowRunning(true);
        showCommandStatus("Running " + workflow->name + "\u2026", commandFeedbackStyle());
        std::exception_ptr failure;
        try {
            auto execution = WorkflowExecution::run(*workflow, store_.workflowRunner());
            co_await std::move(execution);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!alive_.expired())
                store_.setWorkflowRunning(false);
            std::rethrow_exception(failure);
        }
        showCommandStatus("Finished " + workflow->name, commandFeedbackStyle());
        store_.setWorkflowRunning(false);
        co_await platform::sleepFor(kCommandFeedbackPause);
    }

    // Voice-command feedback shows even with the overlay switched off.
    RecordingOverlayStyle commandFeedbackStyle() const {
        const AppSettings& settings = job_.settings;
        return settings.showOverlay && settings.recordingOverlayStyle != RecordingOverlayStyle::none
                   ? settings.recordingOverlayStyle
                   : RecordingOverlayStyle::classic;
    }

    void showCommandStatus(const std::string& status, RecordingOverlayStyle style) {
        store_.setStatus(status);
        store_.overlay().show(status, 0, style);
    }

    // ---- The common failure handler.

    platform::Task<void> handleFailure(std::exception_ptr failure) {
        if (alive_.expired())
            co_return; // the store is gone with everything this run could report to
        bool cancelled = platform::isCancellation(failure);
        if (!cancelled)
            cancelled = co_await platform::cancellationRequested();
        if (cancelled) {
            // A capture still in its temporary place is dropped with the cancelled work. Once it is secured
            // with its placeholder (here or by the stop), both stay for a retry from the history.
            if (job_.owned && !job_.replacing && !recordingHandedOver_ && !store_.isTerminating())
                platform::removeIgnoringErrors(currentAudio_);
            if (isCurrent())
                store_.setStatus(std::string(kCancelledStatus));
            co_return;
        }
        if (!isCurrent())
            co_return;
        const std::string description = platform::describe(failure, "The operation could not be completed.");
        if (job_.asCommand) {
            showCommandStatus(std::string(kWorkflowStoppedPrefix) + description,
                              RecordingOverlayStyle::classic);
            co_await platform::sleepFor(kCommandFailurePause);
            co_return;
        }
        std::string message = description;
        if (textSaved_ && !textSaid_)
            message += kTextSavedSuffix;
        // Where the recording is, unless the failure is that the history could not be saved: that entry says
        // this one thing.
        if (!historyRefused_ && !recordingSaid_ &&
            (recordingKept_ || store_.isManagedRecording(currentAudio_)) && recordingInSavedHistory())
            message += std::string(kRecordingSavedSuffix) + currentAudio_.string();
        store_.setError(std::move(message));
        store_.setStatus(std::string(kNeedsAttentionStatus));
        store_.showFailure(description);
    }

    // ---- Helpers.

    bool isCurrent() const { return store_.processingID() == job_.processingID; }

    // Whether the history on the disk lists the recording: only then does a message say it is saved there.
    bool recordingInSavedHistory() const {
        const std::string audio = currentAudio_.string();
        for (const Transcript& entry : store_.lastSavedLibrary().history)
            if (entry.audioPath == audio)
                return true;
        return false;
    }

    // The history as shown, over the document as last saved: other unsaved edits are never written here.
    LibraryState documentToSave() const {
        return store_.latestSavedLibrary().withHistory(store_.library().history);
    }
    // Saves it and waits. True once it is on disk, and also when the disk refused it for a time and the store
    // keeps it to save it again: the user gets the text all the same, and the run ends saying `unsaved`
    // unless a later save of it is on disk. False once a failure was reported that no retry mends.
    platform::Task<bool> savedLibrary(std::string_view unsaved) {
        auto saving = store_.savedOrKept(documentToSave());
        switch (co_await std::move(saving)) {
        case ProcessingHost::SaveOutcome::saved:
            unsaved_.reset();
            textSaved_ = textSaved_ || textInHistory_;
            co_return true;
        case ProcessingHost::SaveOutcome::keptForRetry:
            if (!unsaved_)
                unsaved_ = std::string(unsaved);
            co_return true;
        case ProcessingHost::SaveOutcome::failed:
            break;
        }
        co_return false;
    }
    // Where the recording's audio is read now: a capture whose entry waits to be saved is read where it is.
    std::filesystem::path audioFile() const { return store_.recordingFile(currentAudio_); }

    const Transcript* findEntry() const {
        if (!entryID_)
            return nullptr;
        for (const Transcript& entry : store_.library().history) {
            if (entry.id == *entryID_)
                return &entry;
        }
        return nullptr;
    }

    // Changes the entry with the entry id in the history shown; false when there is none.
    bool editEntry(const std::function<void(Transcript&)>& change) {
        if (findEntry() == nullptr)
            return false;
        store_.updateLibrary([&](LibraryState& library) {
            for (std::size_t index = 0; index < library.history.size(); ++index) {
                if (library.history[index].id == *entryID_) {
                    library.history.edit(index, change);
                    return;
                }
            }
        });
        return true;
    }

    std::string titleFor(std::string_view text) const {
        if (job_.isMeeting)
            return job_.meetingTitle.value_or(std::string(kMeetingTitle));
        return std::string(platform::unicode::firstCharacters(text, kTitleCharacters));
    }

    ProcessingHost& store_;
    std::weak_ptr<int> alive_;
    const ProcessingJob job_;
    std::optional<platform::Uuid> entryID_;
    std::filesystem::path currentAudio_;
    double duration_; // seconds: the job's, or the length of an imported file's audio
    bool textSaved_ = false;
    bool textInHistory_ = false;           // this run's text is in the history shown
    bool historyRefused_ = false;          // the history could not be saved: the failure says that one thing
    bool recordingSaid_ = false;           // the failure says where the recording is
    std::optional<std::string> unsaved_;   // what to say once the run is done: the history is not saved yet
    std::optional<std::string> notMoved_;  // the same: the recording could not be moved into storage yet
    std::optional<std::string> notCopied_; // the same: an import's audio could not be copied into storage
    bool textSaid_ = false;                // the failure says that the text is saved
    bool recordingKept_ = false;           // the recording is in storage with an entry that refers to it
    bool recordingHandedOver_ = false;     // the store keeps the recording: it is never dropped here
    TranscriptionResult result_;
    std::string cleaned_;
    std::optional<ResolvedProviderRoute> route_;
};

} // namespace

std::string awaitingTitle(bool meeting, const std::optional<std::string>& meetingTitle) {
    if (!meeting)
        return std::string(kRecordingPlaceholderTitle);
    return meetingTitle.value_or(std::string(kMeetingRecordingTitle)) + std::string(kAwaitingTranscription);
}

std::string meetingTitleOf(std::string_view entryTitle) {
    if (entryTitle.ends_with(kAwaitingTranscription))
        entryTitle.remove_suffix(kAwaitingTranscription.size());
    return std::string(entryTitle);
}

std::string preservedMessage(const std::filesystem::path& recording) {
    return "The recording is preserved at " + recording.string() +
           ", but its history entry could not be saved.";
}

std::string separatingSpeakersStatus() {
    return "Separating meeting speakers on " + std::string(platform_words::kThisMachine) + "\u2026";
}

platform::Task<void> run(ProcessingHost& store, ProcessingJob job) {
    ProcessingRun processing(store, std::move(job));
    co_await processing.execute();
}

} // namespace vellorquin::ProcessingTask
