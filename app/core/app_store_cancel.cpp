#include "app/core/app_store.h"
#include "app/workflows/workflow_execution.h"

// Cancelling a capture, and the voice workflows that wait for approval.
namespace vellorquin {
namespace {

constexpr std::string_view kWorkflowFinished = "Workflow finished";
constexpr std::string_view kWorkflowCancelled = "Workflow stopped; completed actions remain applied";
constexpr std::string_view kWorkflowFailed = "Workflow stopped";

} // namespace

AppStore::Refusal AppStore::cancel() {
    const bool underWay = isStarting_ || isRecording_ || isProcessing_ || workflowRunning_ ||
                          pendingWorkflow_.has_value() || commandRecording_;
    workflowTask_.cancel(); // the workflow task clears its slot itself
    setCommandRecording(false);
    setPendingWorkflow(std::nullopt);
    if (isTerminating_)
        return std::string(declinedWhile(Activity::quitting)); // quit-time cleanup owns the capture
    // "Encrypt library" is not cancelled (a quit stops it): saying "Cancelled" while it goes on would tell of
    // something that never happened. With nothing at all under way, a cancel still clears what the last
    // capture left (its live text, the status) and plays its sound.
    if (!underWay && encryptionStop_)
        return std::string(declinedWhile(Activity::encrypting));
    activityRevision_ = platform::Uuid::random();
    holdRecordingOwnership_.owner.reset();

    const bool feedback = captureSoundFeedback_;
    // The capture's work ends here, unless a stop's finishing task still runs: that task plays the stop's
    // sound and ends the work itself.
    if (!isFinishingCapture_)
        captureSoundFeedback_ = false;
    soundControl_->restore();
    if (feedback)
        soundControl_->playSound("Basso");
    stopCaptionServices();
    setProvisionalText("");
    setProvisionalWarning(std::nullopt);
    desktop_->clearContext();
    timer_.invalidate();
    timer_ = {};

    // A start, a stop's finishing or an earlier meeting teardown: the task cleans up after itself and frees
    // the slot only while its token is still the current one.
    startingTask_.cancel();
    recorder_->cancel();
    if (isRecording_ && meeting_) {
        // Both meeting captures stop in the background; the store stays busy until they are gone.
        setIsStarting(true);
        const platform::Uuid token = platform::Uuid::random();
        captureID_ = token;
        startingTask_ = platform::spawn(queue_, [this, token] { return runMeetingTeardown(token); });
    }
    processingTask_.cancel();
    processingTask_ = {};
    processingID_.reset();

    setIsRecording(false);
    setIsProcessing(false);
    setMeter(0);
    setFastDictationActive(false);
    overlay_->hidePanel();
    setStatus(std::string(kCancelledStatus));
    return std::nullopt;
}

void AppStore::cancelFromEscape() {
    // Escape is pressed for many reasons: in another program, or in this window to leave a field. It throws
    // away only work that is quick to do again. A key is no sign that the user wants a long meeting gone; the
    // page's Cancel, the menu chosen with the pointer, URL commands and automation still cancel it.
    const bool meetingCapture = meeting_ && (isRecording_ || isFinishingCapture_);
    const bool meetingProcessing = processingID_ && processingID_ == meetingProcessingID_;
    if (meetingCapture || meetingProcessing)
        return;
    if (isStarting_ || isRecording_ || isProcessing_ || workflowRunning_ || pendingWorkflow_)
        cancel();
}

platform::Task<void> AppStore::runMeetingTeardown(platform::Uuid token) {
    const std::weak_ptr<int> alive = lifetime();
    // A task of its own: a second cancel must not leave half-deleted meeting tracks behind.
    auto teardown =
        platform::spawn(queue_, [recorder = meetingRecorder_.get()] { return recorder->cancel(); });
    co_await teardown.completion();
    if (alive.expired())
        co_return;
    if (captureID_ == token) {
        setIsStarting(false);
        startingTask_ = {};
        captureID_.reset();
    }
}

void AppStore::approveWorkflow() {
    if (!pendingWorkflow_ || busy())
        return;
    VoiceWorkflow workflow = *pendingWorkflow_;
    setPendingWorkflow(std::nullopt);
    setWorkflowRunning(true);
    workflowTask_ =
        platform::spawn(queue_, [this, workflow = std::move(workflow)] { return runWorkflow(workflow); });
}

platform::Task<void> AppStore::runWorkflow(VoiceWorkflow workflow) {
    const std::weak_ptr<int> alive = lifetime();
    std::exception_ptr failure;
    try {
        // Checked once more before any action; actions already performed stay performed, and a cancellation
        // stops before the next one.
        auto running = WorkflowExecution::run(std::move(workflow), *workflowRunner_);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    if (!failure) {
        setStatus(std::string(kWorkflowFinished));
    } else if (platform::isCancellation(failure)) {
        setStatus(std::string(kWorkflowCancelled));
    } else {
        setError(describe(failure));
        setStatus(std::string(kWorkflowFailed));
    }
    setWorkflowRunning(false);
    workflowTask_ = {};
}

void AppStore::stopWorkflow() {
    workflowTask_.cancel();
    // A voice command's workflow runs inside the processing task, which marks it as running.
    if (workflowRunning_)
        processingTask_.cancel();
}

} // namespace vellorquin
