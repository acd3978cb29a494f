#include "app/core/app_store.h"

#include "app/core/data_flow_description.h"
#include "app/dictation/processing_task.h"
#include "app/library/failure_notice.h"
#include "app/library/set_aside_libraries.h"
#include "app/transcription/local_whisper_runtime.h"
#include "platform/core_dumps.h"
#include "platform/error.h"
#include "platform/file_status.h"
#include "platform/freed_memory.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/resources.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace vellorquin {
namespace {

constexpr std::string_view kWelcomeGuideKey = "didCompleteWelcomeGuideV1";

std::shared_ptr<platform::SecretStore> checkedSecrets(const AppStore::Services& services) {
    const auto require = [](bool present, const char* name) {
        if (!present)
            throw std::invalid_argument(std::string("AppStore needs the service ") + name + ".");
    };
    require(services.meetingTranslation != nullptr, "meetingTranslation");
    require(services.provisional != nullptr, "provisional");
    require(services.streamingSpeech != nullptr, "streamingSpeech");
    require(services.localWhisper != nullptr, "localWhisper");
    require(services.modelReadinessOverlay != nullptr, "modelReadinessOverlay");
    require(services.transcriptCopyOverlay != nullptr, "transcriptCopyOverlay");
    require(services.soundControl != nullptr, "soundControl");
    require(services.modelDownloads != nullptr, "modelDownloads");
    require(services.offlineDiarization != nullptr, "offlineDiarization");
    require(services.recorder != nullptr, "recorder");
    require(services.meetingRecorder != nullptr, "meetingRecorder");
    require(services.desktop != nullptr, "desktop");
    require(services.overlay != nullptr, "overlay");
    require(services.modeSwitcher != nullptr, "modeSwitcher");
    require(services.workflowRunner != nullptr, "workflowRunner");
    require(services.loginItems != nullptr, "loginItems");
    require(static_cast<bool>(services.makeDiarizationModels), "makeDiarizationModels");
    require(static_cast<bool>(services.makeConfigSync), "makeConfigSync");
    require(static_cast<bool>(services.makeAutomation), "makeAutomation");
    require(services.secrets != nullptr, "secrets");
    require(services.fileChooser != nullptr, "fileChooser");
    require(static_cast<bool>(services.makePlayer), "makePlayer");
    return services.secrets;
}

} // namespace

void AppStore::libraryFolderNotPrivate(const std::string& reason) {
    if (std::exchange(libraryFolderNotPrivateSaid_, true))
        return;
    // Not said to be the file system's doing: an immutable folder refuses the change the same way (and then
    // its writes, which keep the change for the retry).
    setError("The library folder " + root_.string() + " cannot be made private (" + reason +
             "). The library is saved there all the same, readable by whoever can read that folder.");
}

LibraryFolder::NotPrivate AppStore::folderNotPrivateTeller() {
    return [this, &queue = queue_, alive = lifetime()](const std::string& reason) {
        queue.post([this, alive, reason] {
            if (!alive.expired())
                libraryFolderNotPrivate(reason);
        });
    };
}

FolderInLibrary AppStore::inLibrary(std::filesystem::path within) {
    return {root_, std::move(within), folderNotPrivateTeller()};
}

LibraryFolder AppStore::openLibraryFolder() {
    LibraryFolder folder = LibraryFolder::open(root_);
    if (folder.notPrivate())
        libraryFolderNotPrivate(*folder.notPrivate());
    return folder;
}

AppStore::AppStore(platform::MainQueue& queue, Services services, Options options)
    : queue_(queue), secrets_(checkedSecrets(services)), keychain_(*secrets_),
      fileChooser_(std::move(services.fileChooser)), makePlayer_(std::move(services.makePlayer)),
      userDefaults_(services.userDefaults ? std::move(services.userDefaults)
                                          : std::make_shared<platform::UserDefaults>()),
      clock_(services.clock ? std::move(services.clock) : [] { return platform::Date::now(); }),
      processRecording_(services.processRecording ? std::move(services.processRecording)
                                                  : ProcessingTaskBody(&ProcessingTask::run)),
      makeAutomation_(std::move(services.makeAutomation)),
      workflowRunner_(std::move(services.workflowRunner)),
      meetingTranslation_(std::move(services.meetingTranslation)),
      provisional_(std::move(services.provisional)), streamingSpeech_(std::move(services.streamingSpeech)),
      localWhisper_(std::move(services.localWhisper)),
      modelReadinessOverlay_(std::move(services.modelReadinessOverlay)),
      transcriptCopyOverlay_(std::move(services.transcriptCopyOverlay)),
      soundControl_(std::move(services.soundControl)), modelDownloads_(std::move(services.modelDownloads)),
      offlineDiarization_(std::move(services.offlineDiarization)), recorder_(std::move(services.recorder)),
      meetingRecorder_(std::move(services.meetingRecorder)), desktop_(std::move(services.desktop)),
      overlay_(std::move(services.overlay)), modeSwitcher_(std::move(services.modeSwitcher)),
      loginItems_(std::move(services.loginItems)), desktopEnabled_(options.startDesktop),
      root_(options.root ? std::move(*options.root) : platform::paths::libraryFolder()) {
    recordingStorage_.emplace(root_, RecordingStorage::WritableCheck{}, folderNotPrivateTeller());
    // A recording that could not be removed is said, as a copy that could not be made is; the status says
    // so unless a work under way holds it.
    ledger_.emplace(*recordingStorage_, [this](const std::string& message) {
        setError(message);
        if (!busy())
            setStatus(std::string(kNeedsAttentionStatus));
    });
    if (options.libraryVault)
        libraryVault_.emplace(std::move(*options.libraryVault));
    else
        libraryVault_.emplace(LibraryVault::withKeychain(root_, keychain_));
    // Each save, load and encryption checks the folder as it opens it, on the thread it runs on; what refuses
    // the folder fails that save as a refused write does.
    libraryVault_->setFolderNotPrivate(folderNotPrivateTeller());
    writer_ = std::make_unique<LibraryWriter>(
        queue_, *libraryVault_,
        [this, alive = lifetime()](const std::shared_ptr<const LibraryState>& document,
                                   const std::exception_ptr& failure) {
            if (!alive.expired())
                saveEnded(document, failure);
        });
    // The lists of recordings are written off the main thread too, each before the saves handed over after
    // it: a slow disk never holds up the window.
    recordingStorage_->writeInBackground(queue_);
    writer_->writeAfter([this] { return recordingStorage_->writesSoFar(); });
    setMeetingRecordingsPath(recordingStorage_->effectiveMeetingDirectory().string());
    diarizationModels_ =
        services.makeDiarizationModels(inLibrary(std::filesystem::path("Models") / "Diarization"));
    modelDownloads_->setOnChange([this, alive = lifetime()] {
        if (!alive.expired())
            modelDownloadsChanged();
    });
    diarizationModels_->setOnChange([this, alive = lifetime()] {
        if (!alive.expired())
            objectWillChange();
    });
    meetingTranslation_->setOnChange([this, alive = lifetime()] {
        if (!alive.expired())
            objectWillChange();
    });
    configSync_ = services.makeConfigSync(inLibrary("SyncState"));
    // A capture whose audio can no longer be written stops at once and keeps what it wrote.
    const auto refused = [this, alive = lifetime()] {
        if (!alive.expired())
            captureCouldNotWrite();
    };
    recorder_->setWriteFailureHandler(refused);
    meetingRecorder_->setWriteFailureHandler(refused);

    // An encrypted library is kept out of core dumps from before it is read (see refreshVaultState).
    platform::core_dumps::keepOut(platform::entryExists(libraryVault_->root() / LibraryVault::kVaultName));
    openLibrary();
    // Once the first turn has settled: the library's bytes and what decoding them took are freed by then, and
    // that peak (several times the library) goes back to the system instead of staying for the whole run.
    queue_.post([] { platform::freed_memory::release(); });
    refreshVaultState();
    updateLibrary([](LibraryState& library) {
        library.settings.detectLocalInstallation(platform::Resources::folder(), {});
    });
    lastSaved_ = std::make_shared<const LibraryState>(library_);
    lastWritten_ = lastSaved_;
    reportUnsavedDrafts();

    localWhisper_->setOnStateChange([this, alive = lifetime()] {
        if (!alive.expired())
            updateReadinessNotice();
    });
    refreshLocalWhisperWarmth(false);

    setShowingWelcome(desktopEnabled_ && libraryWritable_ && !userDefaults_->flag(kWelcomeGuideKey));
    settleRecordingsAtStart();
    pruneRetainedAudio(false, platform::Date::now());
    if (options.interruptedRuns)
        recoveryTask_ = platform::spawn(queue_, [this, runs = std::move(*options.interruptedRuns)] {
            return recoverInterruptedCaptures(runs);
        });
    wireUp(options.loadCredentials);
}

AppStore::AppStore(platform::MainQueue& queue, Services services)
    : AppStore(queue, std::move(services), Options{}) {}

AppStore::~AppStore() {
    writer_.reset(); // the last document handed over reaches the disk before the store ends
    lifetime_.reset();
    for (const auto* slot : {&startingTask_, &processingTask_, &workflowTask_, &localWarmTask_,
                             &vocabularyImportTask_, &vocabularyExportTask_, &recoveryTask_})
        slot->cancel();
    for (const auto& keeping : keeping_)
        keeping.cancel();
    for (const auto& move : moves_)
        move.cancel();
    playbackTimer_.invalidate();
    timer_.invalidate();
    saveRetryTimer_.invalidate();
    keyringWatch_.reset();
    moveRetryTimer_.invalidate();
    localWhisper_->setOnStateChange(nullptr);
    modelDownloads_->setOnChange(nullptr);
    diarizationModels_->setOnChange(nullptr);
    meetingTranslation_->setOnChange(nullptr);
}

void AppStore::openLibrary() {
    try {
        platform::private_files::createDirectories(root_);
        try {
            libraryVault_->removeLeftovers();
        } catch (const std::exception&) {
            // What stops the tidying up stops the load too, which reports it.
        }

        const std::optional<std::string> bytes = libraryVault_->load();
        if (!bytes)
            return;
        std::string reason;
        try {
            setLibrary(LibraryState::decode(*bytes));
            return;
        } catch (const std::exception& failure) {
            reason = failure.what(); // names the value that was wrong, or where the text stopped being JSON
        }
        if (platform::entryExists(libraryVault_->root() / LibraryVault::kVaultName))
            throw AppError("The encrypted library could not be read. It has not been reset or replaced.");
        backUpUnreadableLibrary(reason);
    } catch (const std::exception& failure) {
        libraryWritable_ = false;
        libraryRefusal_ = "Could not open your library: " + std::string(failure.what());
        reportLibraryProblem(libraryRefusal_);
    }
}

void AppStore::reportLibraryProblem(const std::string& message) {
    setError(message);
    setLibraryProblem(message);
}

// A plain library that does not decode is moved aside, never overwritten: the user's data stays readable.
void AppStore::backUpUnreadableLibrary(const std::string& reason) {
    // The parser's account of a broken file may quote much of it; the start of it says what went wrong.
    constexpr std::size_t kReasonCharacters = 300;
    std::string problem = reason;
    if (const auto characters = platform::unicode::characters(reason);
        characters.size() > kReasonCharacters) {
        const std::string_view last = characters[kReasonCharacters - 1];
        problem.resize(static_cast<std::size_t>(last.data() + last.size() - reason.data()));
        problem += "\u2026";
    }
    const std::string what = problem.empty() ? std::string() : " What could not be read: " + problem;
    const auto library = root_ / LibraryVault::kPlaintextName;
    std::filesystem::path backup;
    try {
        // Through the library folder's check, as every writer into it: a folder swapped since the load is
        // never written through.
        const LibraryFolder folder = openLibraryFolder();
        backup = root_ /
                 SetAsideLibraries::setAside(folder.descriptor(), std::string(LibraryVault::kPlaintextName));
    } catch (const std::exception& failure) {
        libraryWritable_ = false;
        libraryRefusal_ = "Your library could not be read, and it could not be set aside: " +
                          asSentence(platform::reasonOf(failure));
        reportLibraryProblem("Your library could not be read or backed up. Saving is disabled to protect the "
                             "existing file at " +
                             library.string() + ". It could not be set aside: " +
                             asSentence(platform::reasonOf(failure)) + what);
        return;
    }
    librarySetAside_ = true;
    reportLibraryProblem("Your library could not be read. Its original contents are preserved at " +
                         backup.string() + ". A new library is ready." + what);
}

AppStore::ObserverID AppStore::observe(std::function<void()> onChange) {
    const ObserverID id = nextObserverID_++;
    observers_.emplace(id, std::move(onChange));
    return id;
}

void AppStore::unobserve(ObserverID id) {
    observers_.erase(id);
}

void AppStore::objectWillChange() {
    if (flushPosted_)
        return;
    flushPosted_ = true;
    queue_.post([this, alive = lifetime()] {
        if (!alive.expired())
            flushChanges();
    });
}

void AppStore::flushChanges() {
    flushPosted_ = false;
    // An observer may remove others (a page rebuilding its cards) or itself: each is looked up again before
    // its call, and called through a copy. One added meanwhile hears from the next change on.
    std::vector<ObserverID> ids;
    ids.reserve(observers_.size());
    for (const auto& [id, observer] : observers_)
        ids.push_back(id);
    for (const ObserverID id : ids) {
        const auto found = observers_.find(id);
        if (found == observers_.end())
            continue;
        const std::function<void()> observer = found->second;
        observer();
    }
}

void AppStore::updateLibrary(const std::function<void(LibraryState&)>& change) {
    ++libraryRevision_;
    objectWillChange();
    change(library_);
}

void AppStore::setError(std::optional<std::string> value) {
    publish(error_, std::move(value));
    if (error_ && appendIssue(errorEvents_, *error_, platform::Date::now()))
        sayOnStandardError({errorEvents_.back().message});
}

void AppStore::sayOnStandardError(const std::vector<std::string>& lines) {
    std::string said;
    for (const std::string& line : lines)
        said += "Lumaret: " + line + "\n";
    [[maybe_unused]] const std::size_t written = std::fwrite(said.data(), 1, said.size(), stderr);
}

void AppStore::showFailure(const std::string& failure) {
    const std::uint64_t notice = ++failureNotices_;
    // The start of it is all that shows: the reason first, the paths left to the Errors page.
    const std::string message = failureNotice(failure);
    const AppSettings& settings = library_.settings;
    if (!settings.showOverlay || settings.recordingOverlayStyle == RecordingOverlayStyle::none) {
        publish(failureNotification_, message);
        publish(failureNotificationCount_, failureNotificationCount_ + 1);
        return;
    }
    overlay_->showMessage(message, settings.recordingOverlayStyle);
    failureOnOverlay_ = notice;
    queue_.postAfter(kFailureNoticeDuration, [this, alive = lifetime(), notice] {
        if (alive.expired() || failureOnOverlay_ != notice)
            return;
        failureOnOverlay_.reset();
        if (!busy())
            overlay_->hidePanel();
    });
}

void AppStore::hideOverlayAfterActivity() {
    if (!failureOnOverlay_)
        overlay_->hidePanel();
}

void AppStore::setIsProcessing(bool value) {
    if (value)
        failureOnOverlay_.reset();
    publish(isProcessing_, value);
}

void AppStore::setIsStarting(bool value) {
    if (value)
        failureOnOverlay_.reset();
    publish(isStarting_, value);
}

void AppStore::setProvisionalText(std::string value) {
    publish(provisionalText_, std::move(value));
    if (meetingTranslation_->capturing())
        meetingTranslation_->queue().receive(provisionalText_);
}

std::optional<AppStore::Activity> AppStore::activity() const {
    const auto runs = [this](Activity activity) {
        switch (activity) {
        case Activity::quitting:
            return isTerminating_;
        case Activity::encrypting:
            return encryptionStop_ != nullptr;
        case Activity::workflow:
            return workflowRunning_;
        case Activity::starting:
            return isStarting_ && !isFinishingCapture_;
        case Activity::recording:
            return isRecording_;
        case Activity::finishing:
            return isStarting_ && isFinishingCapture_;
        case Activity::processing:
            return isProcessing_;
        }
        return false;
    };
    const auto found = std::find_if(kActivities.begin(), kActivities.end(), runs);
    return found == kActivities.end() ? std::nullopt : std::optional(*found);
}

bool AppStore::canToggleRecording() const {
    // A start or a stop under way, or a processing, takes no toggle; a running capture is stopped whatever
    // else runs; otherwise toggleRecording() declines whenever an activity runs.
    if (isStarting_ || isProcessing_)
        return false;
    return isRecording_ || !activity();
}

std::string_view AppStore::declinedWhile(Activity activity) {
    switch (activity) {
    case Activity::quitting:
        return kShuttingDown;
    case Activity::encrypting:
        return "Lumaret is busy encrypting the library.";
    case Activity::workflow:
        return "Lumaret is busy running a voice workflow.";
    case Activity::recording:
        return "A recording is already active.";
    case Activity::starting:
    case Activity::finishing:
    case Activity::processing:
        break;
    }
    return "Lumaret is busy.";
}

void AppStore::refreshLocalWhisperWarmth(bool ignorePreference) {
    if (!desktopEnabled_ || busy())
        return;
    localWarmTask_.cancel();
    const AppSettings& settings = library_.settings;
    if (!(ignorePreference || settings.warmLocalWhisper) ||
        settings.fastDictationLiveEngine() != LiveEngine::local) {
        localWhisper_->release();
        return;
    }
    if (!LocalWhisperRuntime::available(settings.localModel)) {
        // "Warm now" asked for the model outright: the recogniser's state says why it cannot be loaded. The
        // start-up's and the saves' calls release it quietly.
        if (ignorePreference)
            localWhisper_->releaseUnavailable();
        else
            localWhisper_->release();
        return;
    }
    const std::string& modeLanguage = selectedMode().language;
    std::string language = modeLanguage == "auto" ? settings.language : modeLanguage;
    localWarmTask_ = platform::spawn(queue_,
                                     [this, alive = lifetime(), model = settings.localModel,
                                      language = std::move(language)]() -> platform::Task<void> {
                                         // A warm-up replaced before it began loads nothing.
                                         if (alive.expired() || co_await platform::cancellationRequested())
                                             co_return;
                                         try {
                                             co_await localWhisper_->warm(model, language);
                                         } catch (...) {
                                             // The recogniser shows the failure in its own state.
                                         }
                                     });
}

void AppStore::updateReadinessNotice() {
    objectWillChange();
    if (!desktopEnabled_ || isTerminating_)
        return;
    const std::string& state = localWhisper_->state();
    // The service reads "ready" exactly while a worker is resident and no warm-up of its own is running.
    modelReadinessOverlay_->update(state, state == LocalWhisperLiveService::kReady);
}

std::string AppStore::dataFlowDescription() const {
    return vellorquin::dataFlowDescription(library_);
}

ResolvedProviderRoute AppStore::providerRoute(const DictationMode& mode) const {
    const std::string speechKey = speechCredentialAccount_ == currentSpeechAccount() ? speechKey_ : "";
    const std::string rewriteKey = rewriteCredentialAccount_ == currentRewriteAccount() ? rewriteKey_ : "";
    return ModeProviderRouting::resolve(
        mode, library_.settings, library_.connections, speechKey, rewriteKey,
        [this](const std::string& account) { return keychain_.load(account); });
}

std::string AppStore::recordingOverlayText() const {
    if (!fastDictationActive_ || provisionalText_.empty())
        return status_;
    const AppSettings& settings = library_.settings;
    const std::size_t limit =
        settings.showOverlay && settings.recordingOverlayStyle == RecordingOverlayStyle::mini ? 60 : 140;
    std::string text = provisionalText_;
    std::replace(text.begin(), text.end(), '\n', ' ');
    return std::string(platform::unicode::lastCharacters(text, limit));
}

void AppStore::process(ProcessArguments arguments) {
    if (busy())
        return;
    if (!libraryWritable_) {
        setError(libraryUnwritableMessage(Refused::processing));
        return;
    }
    activityRevision_ = platform::Uuid::random();

    ProcessingJob job;
    job.mode = arguments.mode ? std::move(*arguments.mode) : selectedMode();
    if (arguments.asCommand) {
        job.mode.instruction.clear();
        job.mode.tone.reset();
        job.mode.rewriteConnectionID.reset();
        job.mode.rewriteModelOverride.clear();
        job.mode.autoPaste = false;
    }
    if (arguments.forceLocalSpeech)
        job.mode.speechConnectionID.reset();
    job.settings = library_.settings.resolving(job.mode);
    if (arguments.forceLocalSpeech)
        job.settings.speechProvider = "local";
    job.vocabulary = library_.vocabulary;
    job.snippets = library_.snippets;
    job.connections = library_.connections;
    if (arguments.owned && !arguments.isMeeting)
        job.context = desktop_->consumeContext();
    job.processingID = platform::Uuid::random();
    processingID_ = job.processingID;
    listRetriedRecording(arguments.audio, arguments.replacing);
    meetingProcessingID_ = arguments.isMeeting ? processingID_ : std::nullopt;
    if (speechCredentialAccount_ == currentSpeechAccount())
        job.defaultSpeechKey = speechKey_;
    if (rewriteCredentialAccount_ == currentRewriteAccount())
        job.defaultRewriteKey = rewriteKey_;
    job.audioPath = std::move(arguments.audio);
    job.duration = arguments.duration;
    job.isMeeting = arguments.isMeeting;
    job.owned = arguments.owned;
    job.replacing = arguments.replacing;
    job.meetingTitle = std::move(arguments.meetingTitle);
    job.stableRaw = std::move(arguments.stableRaw);
    job.asCommand = arguments.asCommand;

    setIsProcessing(true);
    setStatus(std::string(kTranscribingStatus));
    setError(std::nullopt);
    if (job.settings.showOverlay && job.settings.recordingOverlayStyle != RecordingOverlayStyle::none)
        overlay_->show(status_, 0, job.settings.recordingOverlayStyle);

    processingTask_ = platform::spawn(
        queue_, [this, alive = lifetime(), job = std::move(job)]() mutable -> platform::Task<void> {
            const platform::Uuid id = job.processingID;
            try {
                co_await processRecording_(*this, std::move(job));
            } catch (...) {
                // The body reports its own failures; a cancellation ends it silently.
            }
            if (alive.expired())
                co_return;
            finishProcessing(id);
            // What the processing read where it was may move now.
            moveSavedArrivals();
            endArrivals();
        });
}

void AppStore::finishProcessing(const platform::Uuid& processingID) {
    if (processingID_ != processingID)
        return;
    setIsProcessing(false);
    setFastDictationActive(false);
    setLocalWhisperActive(false);
    captureSoundFeedback_ = false; // the capture's work, if any, has ended
    hideOverlayAfterActivity();
    processingTask_ = {};
    processingID_.reset();
    // After the widgets have followed the change: the processing's audio, requests and the widgets' transient
    // work are freed by then, and their memory goes back to the system instead of staying for the whole run.
    queue_.post([] { platform::freed_memory::release(); });
}

void AppStore::chooseProviderPreset(ProviderPreset preset) {
    updateLibrary([preset](LibraryState& library) { apply(preset, library.settings); });
    setRewriteKey("");
}

void AppStore::useInstalledOllama() {
    updateLibrary([](LibraryState& library) { applyInstalledOllama(library.settings); });
    setRewriteKey("");
}

} // namespace vellorquin
