#include "app/core/app_store.h"
#include "app/desktop/mode_context_matcher.h"
#include "app/library/platform_words.h"
#include "app/transcription/local_whisper_runtime.h"
#include "platform/error.h"
#include "platform/url.h"

#include <chrono>
#include <utility>

// Starting a capture, the live text while it runs, and the capture timer.
namespace vellorquin {
namespace {

using namespace std::chrono_literals;

constexpr auto kCaptureTimerInterval = 100ms;

constexpr std::string_view kPreparingStatus = "Preparing audio…";
constexpr std::string_view kTranslationNotPrepared =
    "Choose From and To in Meetings, then click Prepare languages before recording with live translation.";

std::string localLiveUnavailableMessage() {
    return "Choose an installed local GGML model and bundled live helper before using local live dictation. "
           "No " +
           std::string(platform_words::kOnDeviceSpeech) + " or cloud fallback was used.";
}

std::string unknownLiveEngineMessage() {
    return "Unknown live-caption engine. Choose on-device streaming or selected-provider previews in "
           "Configuration.";
}

std::string recordingStatus(bool asCommand, bool asMeeting, MeetingAudioSource source) {
    if (asCommand)
        return "Listening for workflow command…";
    if (!asMeeting)
        return "Listening…";
    switch (source) {
    case MeetingAudioSource::microphone:
        return "Recording meeting · Microphone";
    case MeetingAudioSource::system:
        return "Recording meeting · System audio";
    case MeetingAudioSource::mixed:
        break;
    }
    return "Recording meeting · Microphone + system audio";
}

std::vector<StreamingSpeechSource> streamingSources(bool asMeeting, MeetingAudioSource source) {
    if (!asMeeting)
        return {StreamingSpeechSource::microphone};
    switch (source) {
    case MeetingAudioSource::microphone:
        return {StreamingSpeechSource::microphone};
    case MeetingAudioSource::system:
        return {StreamingSpeechSource::system};
    case MeetingAudioSource::mixed:
        break;
    }
    return {StreamingSpeechSource::microphone, StreamingSpeechSource::system};
}

std::vector<std::string> vocabularyPhrases(const Vocabulary& vocabulary) {
    std::vector<std::string> phrases;
    phrases.reserve(vocabulary.size());
    for (const VocabularyEntry& entry : vocabulary)
        phrases.push_back(entry.phrase);
    return phrases;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string text;
    for (const std::string& piece : pieces) {
        if (!text.empty())
            text += separator;
        text += piece;
    }
    return text;
}

// The snapshot providers of the live engines hold the store only weakly and fail as cancelled once it is
// gone. Plain functions, so that the coroutine frames own their arguments.
platform::Task<LocalWhisperSnapshot> microphoneLiveSnapshot(std::weak_ptr<int> alive,
                                                            AudioRecorderService* recorder) {
    if (alive.expired())
        throw platform::CancellationError();
    co_return recorder->liveWhisperSnapshot(); // not ready until the capture runs
}

platform::Task<LocalWhisperSnapshot> meetingLiveSnapshot(std::weak_ptr<int> alive,
                                                         MeetingAudioService* recorder) {
    if (alive.expired())
        throw platform::CancellationError();
    co_return co_await recorder->liveWhisperSnapshot();
}

platform::Task<std::filesystem::path> meetingPreviewSnapshot(std::weak_ptr<int> alive,
                                                             MeetingAudioService* recorder) {
    if (alive.expired())
        throw platform::CancellationError();
    co_return co_await recorder->snapshot();
}

} // namespace

// What the synchronous half of a start decides once; the start task keeps it unchanged.
struct AppStore::CapturePlan {
    platform::Uuid token;
    std::weak_ptr<int> alive;
    bool asMeeting = false;
    bool asCommand = false;
    bool liveTranslation = false;
    bool localWhisperActive = false;
    bool fastDictationActive = false;
    bool liveTextWanted = false;
    std::optional<LiveEngine> liveEngine; // none when the settings name no engine
    MeetingAudioSource meetingSource = MeetingAudioSource::mixed;
};

std::string AppStore::describe(const std::exception_ptr& failure) {
    return platform::describe(failure, "An unknown error occurred.");
}

void AppStore::toggleWorkflowRecording() {
    if (isRecording_ && !commandRecording_)
        return;
    toggleRecording(false, std::nullopt, std::nullopt, true);
}

AppStore::Refusal AppStore::toggleRecording(bool asMeeting, std::optional<DictationMode> modeOverride,
                                            std::optional<std::string> title, bool asCommand) {
    if (isRecording_)
        return stopRecording();
    if (const std::optional<Activity> running = activity())
        return std::string(declinedWhile(*running));
    if (!libraryWritable_) {
        const std::string refusal = libraryUnwritableMessage(Refused::recording);
        setError(refusal);
        return refusal;
    }
    activityRevision_ = platform::Uuid::random();
    transcriptCopyOverlay_->hide();
    setCommandRecording(asCommand);
    setPendingWorkflow(std::nullopt);

    const AppSettings& settings = library_.settings;
    bool liveTranslation = false;
    if (asMeeting && settings.meetingLiveTranslation) {
        if (!meetingTranslation_->ready() ||
            meetingTranslation_->source() != settings.meetingTranslationFrom ||
            meetingTranslation_->target() != settings.meetingTranslationTo) {
            setError(std::string(kTranslationNotPrepared));
            return std::string(kTranslationNotPrepared);
        }
        liveTranslation = true;
    }
    stopPlayback();

    // The application focused when the shortcut was pressed, before any audio is recorded.
    if (asCommand)
        desktop_->clearContext();
    else
        desktop_->captureTarget(library_.settings, false);
    meeting_ = asMeeting;
    recordingTitle_ = asMeeting ? std::move(title) : std::nullopt;

    std::optional<DictationMode> matched;
    if (!asCommand) {
        const auto bundleID = desktop_->targetBundleID();
        const auto siteHost = desktop_->targetSiteHost();
        for (const DictationMode& mode : library_.modes) {
            if (ModeContextMatcher::matches(mode, bundleID, siteHost)) {
                matched = mode;
                break;
            }
        }
    }
    if (modeOverride)
        recordingMode_ = std::move(modeOverride);
    else if (matched)
        recordingMode_ = std::move(matched);
    else
        recordingMode_ = selectedMode();
    if (liveTranslation)
        recordingMode_->language = settings.meetingTranslationFrom;

    CapturePlan plan;
    plan.alive = lifetime();
    plan.asMeeting = asMeeting;
    plan.asCommand = asCommand;
    plan.liveTranslation = liveTranslation;
    plan.fastDictationActive = !asCommand && !asMeeting && settings.fastOnDeviceDictation;
    if (asCommand)
        plan.localWhisperActive = false;
    else if (asMeeting)
        plan.localWhisperActive = (liveTranslation || settings.liveCaptions) &&
                                  settings.liveCaptionLiveEngine() == LiveEngine::local;
    else
        plan.localWhisperActive =
            plan.fastDictationActive && settings.fastDictationLiveEngine() == LiveEngine::local;
    plan.liveTextWanted =
        !asCommand && (plan.fastDictationActive || liveTranslation || settings.liveCaptions);
    if (plan.localWhisperActive)
        plan.liveEngine = LiveEngine::local;
    else if (liveTranslation || plan.fastDictationActive)
        plan.liveEngine = LiveEngine::apple;
    else
        plan.liveEngine = settings.liveCaptionLiveEngine();
    plan.meetingSource = settings.meetingSource;
    setFastDictationActive(plan.fastDictationActive);
    setLocalWhisperActive(plan.localWhisperActive);

    plan.token = platform::Uuid::random();
    captureID_ = plan.token;
    captureWriteFailed_ = false;
    setIsStarting(true);
    setStatus(std::string(kPreparingStatus));
    setError(std::nullopt);
    // Nothing else runs in the slot here (busy() was false), so the old handle is only released.
    startingTask_ = platform::spawn(queue_, [this, plan] { return runStart(plan); });
    return std::nullopt;
}

platform::Task<void> AppStore::runStart(CapturePlan plan) {
    const std::weak_ptr<int> alive = plan.alive;
    std::exception_ptr failure;
    try {
        co_await startCaptureSteps(plan);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    if (failure) {
        const bool cancelled = co_await platform::cancellationRequested();
        stopCaptionServices();
        soundControl_->restore();
        if (plan.asMeeting) {
            // A task of its own, so that this task's cancellation cannot cut the teardown short.
            auto teardown =
                platform::spawn(queue_, [recorder = meetingRecorder_.get()] { return recorder->cancel(); });
            co_await teardown.completion();
            if (alive.expired())
                co_return;
        } else {
            recorder_->cancel();
        }
        setFastDictationActive(false);
        setLocalWhisperActive(false);
        setCommandRecording(false);
        // A cancelled start stays silent: whoever cancelled it reports.
        if (!cancelled) {
            const std::string description = describe(failure);
            setError(description);
            setStatus(std::string(kNeedsAttentionStatus));
            showFailure(description);
        }
    }
    if (captureID_ == plan.token) {
        setIsStarting(false);
        startingTask_ = {};
        captureID_.reset();
    }
}

platform::Task<void> AppStore::startCaptureSteps(const CapturePlan& plan) {
    co_await platform::checkCancellation();
    if (plan.liveTranslation)
        meetingTranslation_->beginCapture(library_.settings);
    setProvisionalText("");
    setProvisionalWarning(std::nullopt);
    co_await prepareLiveText(plan);
    co_await platform::checkCancellation();

    const std::string device = library_.settings.inputDeviceUID;
    if (plan.asMeeting) {
        auto starting = meetingRecorder_->start(plan.meetingSource, device);
        co_await std::move(starting);
    } else {
        auto starting = recorder_->start(device);
        co_await std::move(starting);
    }
    co_await platform::checkCancellation();

    // From here on nothing waits and nothing fails, so no cancel or stop can interleave.
    const AppSettings& settings = library_.settings;
    captureSoundFeedback_ = settings.soundFeedback;
    // The start sound and the ducking begin only once the capture runs.
    soundControl_->start(settings.soundFeedback, settings.duckOutput);
    setSoundWarning(soundControl_->lastWarning());
    setIsRecording(true);
    startedAt_ = queue_.now();
    setRecordingSeconds(0);
    if (plan.liveTextWanted && plan.liveEngine == LiveEngine::provider)
        startPreviews(plan);

    setStatus(recordingStatus(plan.asCommand, plan.asMeeting, plan.meetingSource));
    timer_ = platform::RepeatingTimer::schedule(queue_, kCaptureTimerInterval, [this, alive = lifetime()] {
        if (!alive.expired())
            tickCaptureTimer();
    });
    // Its audio could not be written while it was being started: it stops now that it runs.
    if (std::exchange(captureWriteFailed_, false))
        stopRecording();
}

// The live engine starts before the audio capture, so that the first words are not lost to its start-up.
platform::Task<void> AppStore::prepareLiveText(const CapturePlan& plan) {
    const AppSettings settings = library_.settings;
    const DictationMode& mode = recordingMode_ ? *recordingMode_ : selectedMode();
    const std::string language = mode.language == "auto" ? settings.language : mode.language;
    const std::weak_ptr<int> alive = plan.alive;
    auto onText = [this, alive](const std::string& text) {
        if (!alive.expired())
            setProvisionalText(text);
    };
    auto onWarning = [this, alive](const std::string& text) {
        if (!alive.expired())
            setProvisionalWarning(text);
    };

    if (plan.localWhisperActive) {
        if (!LocalWhisperRuntime::available(settings.localModel))
            throw AppError(localLiveUnavailableMessage());
        localWhisper_->stopSession();
        auto warming = localWhisper_->warm(settings.localModel, language);
        co_await std::move(warming);
        co_await platform::checkCancellation();
        LocalWhisperLiveService::SnapshotProducer snapshot;
        if (plan.asMeeting)
            snapshot = [alive, recorder = meetingRecorder_.get()] {
                return meetingLiveSnapshot(alive, recorder);
            };
        else
            snapshot = [alive, recorder = recorder_.get()] {
                return microphoneLiveSnapshot(alive, recorder);
            };
        auto starting =
            localWhisper_->start(settings.localModel, language, std::move(snapshot), onText, onWarning);
        co_await std::move(starting);
        co_return;
    }

    if (plan.liveTextWanted && plan.liveEngine == LiveEngine::apple) {
        auto onStreamingText = [this, alive](const std::string& text) {
            if (alive.expired())
                return;
            setProvisionalText(text);
            if (fastDictationActive_ && isRecording_) {
                const AppSettings& current = library_.settings;
                overlay_->show(recordingOverlayText(), meter_,
                               current.showOverlay ? current.recordingOverlayStyle
                                                   : RecordingOverlayStyle::none);
            }
        };
        std::exception_ptr failure;
        try {
            auto starting = streamingSpeech_->start(language, vocabularyPhrases(library_.vocabulary),
                                                    streamingSources(plan.asMeeting, plan.meetingSource),
                                                    plan.fastDictationActive, onStreamingText, onWarning);
            co_await std::move(starting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            const bool cancelled = co_await platform::cancellationRequested();
            // Fast dictation and live translation cannot work without it; plain captions can.
            if (cancelled || plan.fastDictationActive || plan.liveTranslation)
                std::rethrow_exception(failure);
            setProvisionalWarning(describe(failure));
            co_return;
        }
        if (plan.asMeeting) {
            meetingRecorder_->setLiveMicrophoneBufferHandler(
                streamingSpeech_->audioSink(StreamingSpeechSource::microphone));
            meetingRecorder_->configureLiveHandler();
            meetingRecorder_->setLiveSystemBufferHandler(
                streamingSpeech_->audioSink(StreamingSpeechSource::system));
            meetingRecorder_->configureLiveHandler();
        } else {
            recorder_->setLiveBufferHandler(streamingSpeech_->audioSink(StreamingSpeechSource::microphone));
        }
        co_return;
    }

    if (plan.liveTextWanted && plan.liveEngine != LiveEngine::provider)
        setProvisionalWarning(unknownLiveEngineMessage());
}

void AppStore::startPreviews(const CapturePlan& plan) {
    const DictationMode mode = recordingMode_ ? *recordingMode_ : selectedMode();
    ResolvedProviderRoute route;
    try {
        route = providerRoute(mode);
    } catch (const std::exception& failure) {
        setProvisionalWarning(std::string(failure.what()));
        return;
    }
    TranscriptionRequest request;
    request.audioPath = root_;
    if (platform::Url::parse(route.settings.speechEndpoint))
        request.endpoint = route.settings.speechEndpoint;
    request.apiKey = route.speechKey;
    request.model = route.settings.speechModel;
    request.language = mode.language == "auto" ? route.settings.language : mode.language;
    request.vocabulary = joined(vocabularyPhrases(library_.vocabulary), ", ");
    request.localExecutable = route.settings.localExecutable;
    request.localModel = route.settings.localModel;
    request.provider = route.settings.speechProvider;

    auto onText = [this, alive = lifetime()](const std::string& text) {
        if (!alive.expired())
            setProvisionalText(text);
    };
    auto onWarning = [this, alive = lifetime()](const std::string& text) {
        if (!alive.expired())
            setProvisionalWarning(text);
    };
    if (plan.asMeeting) {
        ProvisionalTranscriptionService::SnapshotProvider snapshot = [alive = lifetime(),
                                                                      recorder = meetingRecorder_.get()] {
            return meetingPreviewSnapshot(alive, recorder);
        };
        provisional_->start(std::move(snapshot), std::move(request), onText, onWarning);
    } else {
        provisional_->start(*recorder_, std::move(request), onText, onWarning);
    }
}

void AppStore::stopCaptionServices() {
    provisional_->task().cancel();
    provisional_->task() = {};
    streamingSpeech_->stop();
    localWhisper_->stopSession();
    setLocalWhisperActive(false);
    meetingTranslation_->pauseCapture();
    recorder_->setLiveBufferHandler(nullptr);
    meetingRecorder_->setLiveMicrophoneBufferHandler(nullptr);
    meetingRecorder_->configureLiveHandler();
    meetingRecorder_->setLiveSystemBufferHandler(nullptr);
    meetingRecorder_->configureLiveHandler();
}

void AppStore::tickCaptureTimer() {
    if (!isRecording_)
        return;
    setRecordingSeconds(startedAt_ ? std::chrono::duration<double>(queue_.now() - *startedAt_).count() : 0);
    // The system audio of a meeting does not move the meter.
    setMeter(meeting_ ? meetingRecorder_->microphone().level() : recorder_->level());
    const AppSettings& settings = library_.settings;
    if (settings.showOverlay && settings.recordingOverlayStyle != RecordingOverlayStyle::none)
        overlay_->show(recordingOverlayText(), meter_, settings.recordingOverlayStyle);
    else if (commandRecording_)
        overlay_->show(recordingOverlayText(), meter_, RecordingOverlayStyle::classic);
}

} // namespace vellorquin
