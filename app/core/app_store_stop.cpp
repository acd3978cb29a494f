#include "app/capture/capture_write_failure.h"
#include "app/capture/mixed_tracks.h"
#include "app/capture/no_speech_detected.h"
#include "app/core/app_store.h"
#include "app/dictation/processing_task.h"
#include "app/transcription/no_speech_policy.h"
#include "platform/file_removal.h"

#include <chrono>

// Stopping a capture: the finishing task, recordings kept for a later retry, and the fast-dictation finish.
namespace vellorquin {
namespace {

constexpr std::string_view kFinishingStatus = "Finishing recording…";
constexpr std::string_view kFinalizingStatus = "Finalizing on-device dictation…";
constexpr std::string_view kLocalFallbackStatus =
    "Finishing with local Whisper — live recognition was incomplete…";
constexpr std::string_view kFinalWindowMissing = "The final local audio window was unavailable.";
constexpr double kOnDeviceFinishTimeout = 5;
constexpr std::string_view kNotRecording = "There is no active recording to stop.";

// What the recording overlay says at once when the disk refused a capture's audio: the reason whole, and
// whether what was recorded is safe.
std::string captureStoppedNotice(std::string reason, bool inHistory) {
    while (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    std::string notice = "Recording stopped: " + reason + ".";
    if (inHistory)
        notice += " The audio recorded until then is kept in History.";
    return notice;
}

} // namespace

// What the synchronous half of a stop freezes for the finishing task.
struct AppStore::FinishPlan {
    platform::Uuid token;
    std::weak_ptr<int> alive;
    bool meeting = false;
    bool local = false; // the resident recogniser served the capture
    bool fast = false;  // fast dictation served the capture
    DictationMode mode;
    double duration = 0;
    std::optional<std::string> title;
    bool command = false;
    // Filled by the task: the recorder's final live window, deleted whenever the task ends.
    std::optional<LocalWhisperSnapshot> snapshot;
};

AppStore::Refusal AppStore::stopRecording() {
    if (!isRecording_)
        return std::string(kNotRecording);
    const AppSettings& settings = library_.settings;
    DictationMode mode = recordingMode_ ? *recordingMode_ : selectedMode();
    // The field focused now receives the text; the context captured at the start stays.
    if (!meeting_ && !commandRecording_ && settings.autoPaste && mode.autoPaste)
        desktop_->captureTarget(settings, true);
    activityRevision_ = platform::Uuid::random();

    FinishPlan plan;
    plan.alive = lifetime();
    plan.fast = fastDictationActive_;
    plan.local = localWhisperActive_;
    if (plan.fast) {
        // Only the previews stop: the live engine still has to deliver the final text.
        provisional_->task().cancel();
        provisional_->task() = {};
    } else {
        stopCaptionServices();
    }
    holdRecordingOwnership_.owner.reset();
    timer_.invalidate();
    timer_ = {};
    plan.duration = startedAt_ ? std::chrono::duration<double>(queue_.now() - *startedAt_).count() : 0;
    plan.mode = std::move(mode);
    plan.meeting = meeting_;
    plan.command = commandRecording_;
    setCommandRecording(false);
    plan.title = recordingTitle_;
    plan.token = platform::Uuid::random();
    captureID_ = plan.token;

    setIsRecording(false);
    setIsStarting(true);
    setStatus(std::string(kFinishingStatus));
    isFinishingCapture_ = true;
    startingTask_ = platform::spawn(queue_, [this, plan = std::move(plan)] { return runFinish(plan); });
    return std::nullopt;
}

platform::Task<void> AppStore::runFinish(FinishPlan plan) {
    const std::weak_ptr<int> alive = plan.alive;
    std::exception_ptr failure;
    try {
        co_await finishCapture(plan);
    } catch (...) {
        failure = std::current_exception();
    }
    if (plan.snapshot)
        platform::removeIgnoringErrors(plan.snapshot->path);
    if (alive.expired())
        co_return;
    if (failure) {
        bool cancelled = platform::isCancellation(failure); // a kept recording whose entry was deleted too
        if (!cancelled)
            cancelled = co_await platform::cancellationRequested();
        failFinishing(plan, failure, cancelled);
    }
    if (captureID_ == plan.token) {
        setIsStarting(false);
        startingTask_ = {};
        captureID_.reset();
        isFinishingCapture_ = false;
        if (!isProcessing_)
            captureSoundFeedback_ = false; // nothing was handed on: the capture's work has ended
        moveSavedArrivals();
        endArrivals();
    }
}

platform::Task<void> AppStore::finishCapture(FinishPlan& plan) {
    std::filesystem::path recording;
    std::optional<CaptureWriteFailure> unwritten;
    try {
        if (plan.meeting) {
            // A task of its own: a cancel during the wait must not leave both captures half stopped. The
            // recording it returns is then deleted below.
            auto stopping =
                platform::spawn(queue_, [recorder = meetingRecorder_.get()] { return recorder->stop(); });
            co_await stopping.completion();
            if (plan.alive.expired())
                throw platform::CancellationError();
            recording = stopping.result();
        } else {
            // The tail window is needed only when the resident recogniser finishes fast dictation.
            recording = recorder_->stop(plan.local && plan.fast);
        }
    } catch (const CaptureWriteFailure& failure) {
        unwritten = failure;
    }
    plan.snapshot = recorder_->finalLiveWhisperSnapshot();

    if (unwritten) {
        // Kept by a task of its own, so that a cancel cannot leave a track half kept; whatever it could not
        // keep stays in the run's folder for the next start.
        auto keeping = platform::spawn(
            queue_, [this, plan, failure = *unwritten] { return keepUnwrittenCapture(plan, failure); });
        co_await keeping.completion();
        if (plan.alive.expired())
            throw platform::CancellationError();
        const UnwrittenCaptureKept kept = keeping.result();
        const bool cancelled = co_await platform::cancellationRequested();
        failFinishing(plan, std::make_exception_ptr(AppError(unwritten->what() + kept.details)), cancelled,
                      captureStoppedNotice(unwritten->reason(), kept.inHistory));
        co_return;
    }

    const bool feedback = captureSoundFeedback_;
    soundControl_->restore();
    if (feedback)
        soundControl_->playSound("Pop");
    if (co_await platform::cancellationRequested()) {
        platform::removeIgnoringErrors(recording);
        releaseMixedTracks(recording); // a meeting's tracks go with its mix
        co_return;
    }

    std::optional<std::string> warning;
    if (plan.meeting) {
        warning = meetingRecorder_->lastWarning();
        const std::vector<std::filesystem::path> tracks = meetingRecorder_->recoveredFiles();
        for (const auto& track : tracks) {
            Transcript entry;
            entry.title =
                ProcessingTask::awaitingTitle(true, std::string(ProcessingTask::kMeetingTrackTitle));
            entry.isMeeting = true;
            auto keeping = keepRecording(plan, track, std::move(entry), KeptFor::later);
            const KeptRecording kept = co_await std::move(keeping);
            if (kept.outcome == KeptRecording::Outcome::notSaved ||
                kept.outcome == KeptRecording::Outcome::notMoved)
                setError(notKeptMessage(kept)); // the meeting itself goes on to its transcription
        }
    }

    // At quit the recording is only kept, for a retry from the history; nothing is transcribed or pasted. It
    // stays listed as awaiting its transcription, which the quit and the next start say.
    if (isTerminating_) {
        Transcript entry;
        entry.title = ProcessingTask::awaitingTitle(plan.meeting, plan.title);
        entry.isMeeting = plan.meeting;
        auto keeping = keepRecording(plan, recording, std::move(entry), KeptFor::transcription);
        const KeptRecording kept = co_await std::move(keeping);
        if (kept.outcome == KeptRecording::Outcome::notSaved ||
            kept.outcome == KeptRecording::Outcome::notMoved)
            throw AppError(notKeptMessage(kept));
        co_return;
    }

    if (plan.fast) {
        co_await finishFastDictation(plan, recording);
        co_return;
    }

    setIsStarting(false); // processing refuses while the store is busy
    process({
        .audio = recording,
        .duration = plan.duration,
        .mode = plan.mode,
        .isMeeting = plan.meeting,
        .owned = true,
        .meetingTitle = plan.title,
        .asCommand = plan.command,
    });
    if (warning)
        setError(*warning);
}

// The recording is secured in storage, with a saved placeholder, before the live engine is asked for
// anything.
platform::Task<void> AppStore::finishFastDictation(FinishPlan& plan, std::filesystem::path recording) {
    Transcript placeholder;
    placeholder.title = ProcessingTask::awaitingTitle(false);
    const platform::Uuid entryID = placeholder.id;
    auto keeping = keepRecording(plan, std::move(recording), std::move(placeholder), KeptFor::transcription);
    const KeptRecording kept = co_await std::move(keeping);
    if (kept.outcome == KeptRecording::Outcome::deleted)
        throw platform::CancellationError(); // its entry was deleted meanwhile, and the recording with it
    if (kept.outcome == KeptRecording::Outcome::notSaved)
        throw AppError(notKeptMessage(kept));
    if (kept.outcome == KeptRecording::Outcome::notMoved)
        setError(kept.message); // its entry is saved: the dictation goes on from where the capture is
    // Waiting for its entry's save, the recording is read where the capture is.
    const std::filesystem::path audio = kept.audio;

    auto checking = platform::background([file = recordingFile(audio)](std::stop_token stop) {
        return NoSpeechPolicy::isDigitalSilence(file, stop);
    });
    const bool silent = co_await checking;
    if (silent) {
        co_await platform::checkCancellation();
        stopCaptionServices();
        co_await finishWithoutSpeech(entryID, audio);
        setFastDictationActive(false);
        co_return;
    }

    setStatus(std::string(kFinalizingStatus));
    std::string finalText;
    bool noSpeech = false;
    std::exception_ptr failure;
    try {
        if (plan.local) {
            if (!plan.snapshot)
                throw AppError(std::string(kFinalWindowMissing));
            auto finishing = localWhisper_->finish(*plan.snapshot);
            finalText = co_await std::move(finishing);
        } else {
            auto finishing = streamingSpeech_->finish(kOnDeviceFinishTimeout);
            finalText = co_await std::move(finishing);
        }
    } catch (const NoSpeechDetected&) {
        noSpeech = true;
    } catch (...) {
        failure = std::current_exception();
    }

    ProcessArguments handOver{
        .audio = audio,
        .duration = plan.duration,
        .mode = plan.mode,
        .isMeeting = false,
        .owned = true,
        .replacing = entryID,
        .meetingTitle = std::nullopt,
        .stableRaw = std::nullopt,
        .asCommand = false,
        .forceLocalSpeech = plan.local,
    };

    if (!noSpeech && !failure) {
        stopCaptionServices();
        co_await platform::checkCancellation();
        if (isTerminating_)
            co_return; // the placeholder and the stored file stay for a retry
        setIsStarting(false);
        handOver.stableRaw = std::move(finalText);
        handOverFastDictation(std::move(handOver));
        co_return;
    }

    co_await platform::checkCancellation();
    if (noSpeech) {
        stopCaptionServices();
        co_await finishWithoutSpeech(entryID, audio);
        setFastDictationActive(false);
        co_return;
    }
    if (isTerminating_)
        std::rethrow_exception(failure);

    const AppSettings& settings = library_.settings;
    const bool localRoute = settings.speechProvider == "local" && !plan.mode.speechConnectionID;
    if (!plan.local && !localRoute)
        std::rethrow_exception(failure);

    // The live text is incomplete: the stored file is transcribed instead.
    stopCaptionServices();
    co_await platform::checkCancellation();
    if (isTerminating_)
        co_return;
    setIsStarting(false);
    if (!handOverFastDictation(std::move(handOver)))
        co_return;
    setStatus(std::string(kLocalFallbackStatus));
    const AppSettings& current = library_.settings;
    if (current.showOverlay && current.recordingOverlayStyle != RecordingOverlayStyle::none)
        overlay_->show(status_, 0, current.recordingOverlayStyle);
}

// Processing clears the fast-dictation flags when it ends; a refused hand-off (the library may not be saved)
// must clear them here, or the overlay would keep showing live text that nothing finishes.
bool AppStore::handOverFastDictation(ProcessArguments arguments) {
    const auto before = processingID_;
    process(std::move(arguments));
    if (processingID_ && processingID_ != before)
        return true;
    setFastDictationActive(false);
    setLocalWhisperActive(false);
    return false;
}

void AppStore::failFinishing(const FinishPlan& plan, const std::exception_ptr& failure, bool cancelled,
                             const std::string& notice) {
    stopCaptionServices();
    soundControl_->restore();
    setFastDictationActive(false);
    setCommandRecording(false);
    overlay_->hidePanel();
    if (!cancelled && !isTerminating_) {
        const std::string description = describe(failure);
        std::string message = description;
        if (plan.fast)
            message += kFastDictationFailureSuffix;
        setError(std::move(message));
        setStatus(std::string(kNeedsAttentionStatus));
        showFailure(notice.empty() ? description : notice);
    }
}

void AppStore::captureCouldNotWrite() {
    if (isRecording_)
        stopRecording();
    else if (isStarting_ && !isFinishingCapture_)
        captureWriteFailed_ = true;
}

platform::Task<AppStore::UnwrittenCaptureKept> AppStore::keepUnwrittenCapture(FinishPlan plan,
                                                                              CaptureWriteFailure failure) {
    const std::weak_ptr<int> alive = lifetime();
    UnwrittenCaptureKept kept;
    const std::vector<InterruptedCapture>& tracks = failure.tracks();
    for (const InterruptedCapture& track : tracks) {
        // Made readable as far as it reached the disk: a last frame or fragment cut short is cut off.
        auto completing = [track] { return completeInterruptedCapture(track); };
        CompletedCapture completed;
        std::exception_ptr unreadable;
        try {
            completed = co_await platform::background(completing);
        } catch (...) {
            unreadable = std::current_exception(); // kept as it is
        }
        if (alive.expired())
            co_return kept;
        if (!completed.holdsAudio) {
            removeInterruptedCapture(track.file); // not a frame reached the disk
            continue;
        }
        Transcript entry;
        // A meeting's tracks kept apart: its system audio is named as such, its microphone as the meeting.
        entry.title =
            tracks.size() > 1 && track.kind == CaptureKind::meetingSystem
                ? ProcessingTask::awaitingTitle(true, std::string(ProcessingTask::kMeetingTrackTitle))
                : ProcessingTask::awaitingTitle(plan.meeting, plan.title);
        entry.isMeeting = plan.meeting;
        FinishPlan measured = plan;
        if (!unreadable && completed.duration > 0)
            measured.duration = completed.duration;
        // Said once the entry is on the disk, not before.
        auto keeping = keepRecording(measured, track.file, std::move(entry), KeptFor::later);
        const KeptRecording result = co_await std::move(keeping);
        if (alive.expired())
            co_return kept;
        switch (result.outcome) {
        case KeptRecording::Outcome::kept:
            kept.details += std::string(ProcessingTask::kRecordingSavedSuffix) + result.audio.string();
            kept.inHistory = true;
            break;
        case KeptRecording::Outcome::waiting:
            kept.details += "\n" + result.message;
            kept.inHistory = true;
            break;
        case KeptRecording::Outcome::notMoved: // its entry is saved; it moves in once it can
            kept.details += "\n" + notKeptMessage(result);
            kept.inHistory = true;
            break;
        case KeptRecording::Outcome::notSaved:
            kept.details += "\n" + notKeptMessage(result);
            break;
        case KeptRecording::Outcome::deleted:
            break;
        }
    }
    co_return kept;
}

std::string AppStore::notKeptMessage(const KeptRecording& kept) {
    return kept.outcome == KeptRecording::Outcome::notSaved ? ProcessingTask::preservedMessage(kept.audio)
                                                            : kept.message;
}

platform::Task<KeptRecording> AppStore::keepRecording(const FinishPlan& plan, std::filesystem::path recording,
                                                      Transcript entry, KeptFor purpose) {
    entry.date = platform::Date::now();
    entry.raw.clear();
    entry.text.clear();
    entry.mode = plan.mode.name;
    entry.duration = plan.duration;
    entry.segments.reset();
    const platform::TaskHandle<KeptRecording> keeping = keepCapture(recording, std::move(entry), purpose);
    co_await keeping.completion();
    if (plan.alive.expired())
        throw platform::CancellationError();
    co_return keeping.result();
}

} // namespace vellorquin
