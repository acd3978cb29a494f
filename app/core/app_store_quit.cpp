#include "app/core/app_store.h"

#include <string>
#include <unordered_map>
#include <vector>

// Quit-time cleanup of the store.
namespace vellorquin {
namespace {

// What a quit loses when the last try to save fails, for standard error (the desktop's journal), where it can
// still be found: why, and the text of every entry whose text the disk does not hold, which would be gone.
std::vector<std::string> lostAtQuit(const LibraryState& unsaved, const LibraryState& written,
                                    const std::string& message) {
    std::vector<std::string> said{"Quitting without your latest changes, which could not be saved. " +
                                  message};
    std::unordered_map<platform::Uuid, const std::string*> onDisk;
    for (const Transcript& entry : written.history)
        onDisk.emplace(entry.id, &entry.text);
    for (const Transcript& entry : unsaved.history) {
        const auto found = onDisk.find(entry.id);
        if (!entry.text.empty() && (found == onDisk.end() || *found->second != entry.text))
            said.push_back("Not saved, \u201C" + entry.title + "\u201D: " + entry.text);
    }
    return said;
}

} // namespace

platform::Task<void> AppStore::prepareForTermination() {
    if (isTerminating_)
        co_return;
    objectWillChange(); // busy() turns true for the rest of the run
    isTerminating_ = true;
    const std::weak_ptr<int> alive = lifetime();

    modelReadinessOverlay_->hide();
    transcriptCopyOverlay_->hide();
    setCommandRecording(false);
    workflowTask_.cancel(); // awaited at the end
    localWarmTask_.cancel();
    localWhisper_->release();
    setPendingWorkflow(std::nullopt);
    soundControl_->restore();
    holdRecordingOwnership_.owner.reset();
    timer_.invalidate();
    timer_ = {};
    stopCaptionServices();
    desktop_->clearContext();
    desktop_->stop();
    modeSwitcher_->hide();
    configSync_->stopAutomatic();
    if (automation_)
        automation_->stop();
    overlay_->hidePanel();
    stopPlayback();

    // A running capture is stopped (and, while terminating, only kept); a start is cancelled; a stop that is
    // already finishing is left to keep its recording.
    if (isRecording_)
        stopRecording();
    else if (isStarting_ && !isFinishingCapture_)
        startingTask_.cancel();

    if (startingTask_.isValid()) {
        const auto starting = startingTask_;
        co_await starting.completion();
        if (alive.expired())
            co_return;
    }
    if (processingTask_.isValid()) {
        const auto processing = processingTask_;
        processing.cancel();
        co_await processing.completion();
        if (alive.expired())
            co_return;
    }
    if (workflowTask_.isValid()) {
        const auto workflow = workflowTask_;
        co_await workflow.completion();
        if (alive.expired())
            co_return;
    }
    // Changes kept in memory because they could not be saved (the keyring, a full disk) get one last try.
    if (unsavedLibrary_ && !writer_->busy())
        persist(*lastSaved_);
    // The last document handed over, the stopped capture's included, is on disk before the program ends.
    if (writer_->busy()) {
        auto written = platform::resumeWith<bool>([this](std::function<void(bool)> resume) {
            writer_->run([](const LibraryVault&) {}, [resume](const std::exception_ptr&) { resume(true); });
        });
        co_await written;
        if (alive.expired())
            co_return;
    }
    if (unsavedLibrary_)
        sayOnStandardError(lostAtQuit(*unsavedLibrary_, *lastWritten_, unsavedMessage_));
}

} // namespace vellorquin
