#include "app/core/app_store.h"
#include "app/dictation/processing_task.h"
#include "platform/date_text.h"
#include "platform/file_status.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// Quit-time cleanup of the store.
namespace vellorquin {
namespace {

// What a quit loses when the last try to save fails, for standard error (the desktop's journal), where it can
// still be found: why, and every entry whose text the disk does not hold, which would be gone. The journal is
// not encrypted, so of an encrypted library it names only how many entries are lost and when they were made:
// their text (and their titles, which are its start) never leaves the library in plain text.
std::vector<std::string> lostAtQuit(const LibraryState& unsaved, const LibraryState& written,
                                    const std::string& message, bool encrypted) {
    std::vector<std::string> said{"Quitting without your latest changes, which could not be saved. " +
                                  message};
    std::unordered_map<platform::Uuid, const std::string*> onDisk;
    for (const Transcript& entry : written.history)
        onDisk.emplace(entry.id, &entry.text);
    std::vector<const Transcript*> lost;
    for (const Transcript& entry : unsaved.history) {
        const auto found = onDisk.find(entry.id);
        if (!entry.text.empty() && (found == onDisk.end() || *found->second != entry.text))
            lost.push_back(&entry);
    }
    if (!encrypted) {
        for (const Transcript* entry : lost)
            said.push_back("Not saved, \u201C" + entry->title + "\u201D: " + entry->text);
        return said;
    }
    if (lost.empty())
        return said;
    // The dates hold commas of their own ("Jan 5, 2026, 3:04 PM").
    std::string dates;
    for (const Transcript* entry : lost)
        dates += (dates.empty() ? "" : "; ") + platform::abbreviatedDateTime(entry->date);
    const bool one = lost.size() == 1;
    said.push_back("Not saved, " + std::to_string(lost.size()) + (one ? " entry" : " entries") +
                   " of the encrypted library, made " + dates + (one ? " (its" : " (their") +
                   " text is left out of this log, which is not encrypted)");
    return said;
}

// What a quit leaves on its way into storage for the next start, for standard error: the recordings whose
// entries await their transcription (kept in History, which the next start says too), and the captures whose
// entries never reached the disk (kept by the next start). Paths only: they name no text.
std::vector<std::string> leftAtQuit(const std::map<std::string, RecordingLedger::Arrival>& arrivals,
                                    const TranscriptHistory& written) {
    std::vector<std::string> said;
    if (arrivals.empty())
        return said;
    std::unordered_map<std::string, bool> awaiting; // the places the disk's entries name: whether one awaits
    for (const Transcript& entry : written)
        if (entry.audioPath && arrivals.contains(*entry.audioPath)) {
            bool& waits = awaiting[*entry.audioPath];
            waits = waits || entry.raw.empty();
        }
    for (const auto& [place, arrival] : arrivals) {
        const auto named = awaiting.find(place);
        if (named != awaiting.end() && named->second)
            said.push_back("Quitting before a recording was transcribed; it is kept in History, awaiting "
                           "transcription." +
                           std::string(ProcessingTask::kRecordingSavedSuffix) + place);
        else if (named == awaiting.end() && arrival.capture && platform::isRegularFileEntry(*arrival.capture))
            said.push_back("Quitting before a recording was kept in History; it is preserved at " +
                           arrival.capture->string() +
                           ", and the next start keeps it there, awaiting transcription.");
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
    // "Encrypt library" stops unless its vault has its name already (then it removes the plain copy, which is
    // short): the quit does not wait for a whole encryption of a long library. Told before the keyring stops
    // prompting below, so that the keyring refusing the key it reads or stores from then on is taken for
    // the quit, never for a locked keyring.
    if (encryptionStop_)
        encryptionStop_->store(true);
    // An unlock prompt of the keyring waits for the user, who may be gone (a logout): the save that waits on
    // it stops waiting and fails, kept as unsaved, and no later save asks; what is lost is said below. The
    // prompt stays with the user.
    secrets_->stopPrompting();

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
        persist(LibraryState(*lastSaved_), {}, platform::UnlockPrompt::never);
    // The last document handed over, the stopped capture's included, is on disk before the program ends.
    if (writer_->busy()) {
        auto written = platform::resumeWith<bool>([this](std::function<void(bool)> resume) {
            writer_->run([](const LibraryVault&) {}, [resume](const std::exception_ptr&) { resume(true); });
        });
        co_await written;
        if (alive.expired())
            co_return;
    }
    if (unsavedLibrary_) {
        sayOnStandardError(
            lostAtQuit(*unsavedLibrary_, *lastWritten_, unsavedMessage_, transcriptEncryptionEnabled_));
        // What it loses, deletions included, the next start does not carry out either; a recording whose
        // entry never reached the disk stays on its way in, said below to be kept.
        ledger_->lost(lastWritten_->history);
    }
    const std::vector<std::string> left = leftAtQuit(ledger_->arrivals(), lastWritten_->history);
    if (!left.empty())
        sayOnStandardError(left);
}

} // namespace vellorquin
