#include "app/core/app_store.h"
#include "app/dictation/processing_task.h"
#include "platform/date_text.h"
#include "platform/file_status.h"

#include <algorithm>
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
        const bool captured = arrival.capture && platform::isRegularFileEntry(*arrival.capture);
        if (named != awaiting.end() && named->second) {
            const std::string kept =
                "Quitting before a recording was transcribed; it is kept in History, awaiting transcription";
            if (arrival.step == RecordingLedger::Arrival::Step::failed && captured)
                // Its move failed: the audio stays where it was captured until the next start moves it.
                said.push_back(kept + ", and its audio is preserved at " + arrival.capture->string() +
                               " until the next start moves it to " + place + ".");
            else
                said.push_back(kept + "." + std::string(ProcessingTask::kRecordingSavedSuffix) + place);
        } else if (named == awaiting.end() && captured) {
            said.push_back("Quitting before a recording was kept in History; it is preserved at " +
                           arrival.capture->string() +
                           ", and the next start keeps it there, awaiting transcription.");
        }
    }
    return said;
}

} // namespace

platform::Task<void> AppStore::prepareForTermination() {
    if (isTerminating_)
        co_return;
    objectWillChange(); // busy() turns true for the rest of the run
    isTerminating_ = true;
    quitProgress_ = std::string(kQuitting);
    // Text that only its own Save keeps ends with the run: a quit the user asks for warns of it first, and
    // every quit says where it was typed (never what) on standard error, a signal's included.
    std::vector<std::string> typed;
    for (const UnsavedDrafts::Holder* holder : unsavedDrafts_.holding()) {
        std::string line = "Quitting without what you typed in " + holder->place + ", which is not saved.";
        if (std::ranges::find(typed, line) == typed.end())
            typed.push_back(std::move(line));
    }
    if (!typed.empty())
        sayOnStandardError(typed);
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
        publish(quitProgress_, std::string(isFinishingCapture_ ? kQuittingOnceKept : kQuittingOnceStopped));
        const auto starting = startingTask_;
        co_await starting.completion();
        if (alive.expired())
            co_return;
    }
    if (processingTask_.isValid()) {
        publish(quitProgress_, std::string(kQuittingOnceProcessed));
        const auto processing = processingTask_;
        processing.cancel();
        co_await processing.completion();
        if (alive.expired())
            co_return;
    }
    if (workflowTask_.isValid()) {
        publish(quitProgress_, std::string(kQuittingOnceWorkflowEnded));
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
        publish(quitProgress_, std::string(kQuittingOnceSaved));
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
    // The lists of recordings, written after the history's saves they go with, are on disk too.
    if (recordingStorage_->writing()) {
        publish(quitProgress_, std::string(kQuittingOnceSaved));
        auto listed = platform::resumeWith<bool>([this](std::function<void(bool)> resume) {
            recordingStorage_->whenWritten([resume] { resume(true); });
        });
        co_await listed;
        if (alive.expired())
            co_return;
    }
    const std::vector<std::string> left = leftAtQuit(ledger_->arrivals(), lastWritten_->history);
    if (!left.empty())
        sayOnStandardError(left);
}

std::vector<std::string> AppStore::leftByQuittingNow() const {
    std::vector<std::string> said;
    // A capture whose stop (a meeting's mix) has not handed its recording to storage yet: its files stay in
    // this run's folder, where the next start's recovery finds them.
    const auto& arrivals = ledger_->arrivals();
    if (isFinishingCapture_ && std::ranges::none_of(arrivals, [](const auto& listed) {
            return listed.second.keeper == RecordingLedger::Arrival::Keeper::keeping;
        }))
        said.push_back(
            "Quitting before a recording was kept in History; what was recorded stays in this run's "
            "temporary folder, and the next start keeps it in History.");
    for (std::string& left : leftAtQuit(arrivals, lastWritten_->history))
        said.push_back(std::move(left));
    // What was handed to the writer is written as the store ends (the writer's end waits for it), unless that
    // write fails or something ends the program first (a termination signal's own deadline).
    if (writer_->busy()) {
        said.push_back(
            "Quitting while your latest changes are being saved; they are lost if that save fails or "
            "Lumaret is ended before it is done." +
            (unsavedLibrary_ ? " The last try failed: " + unsavedMessage_ : std::string()));
    } else if (unsavedLibrary_) {
        for (std::string& lost :
             lostAtQuit(*unsavedLibrary_, *lastWritten_, unsavedMessage_, transcriptEncryptionEnabled_))
            said.push_back(std::move(lost));
    }
    // Written as the store ends too, unless something ends the program first; the next start then goes by the
    // lists the disk holds, which name every recording on its way as it was before this write.
    if (recordingStorage_->writing())
        said.push_back(std::string(kListsBeingSaved));
    return said;
}

void AppStore::terminationGivenUp(std::string_view why) {
    // What it loses, deletions included, the next start does not carry out either (its lists' write is said
    // below).
    if (!writer_->busy() && unsavedLibrary_)
        ledger_->restored(lastWritten_->history, false);
    std::vector<std::string> said{"Quitting before the quit's work has ended (" + std::string(why) + ")."};
    for (std::string& left : leftByQuittingNow())
        said.push_back(std::move(left));
    sayOnStandardError(said);
}

} // namespace vellorquin
