#include "app/core/app_store.h"
#include "app/dictation/processing_task.h"
#include "app/library/platform_words.h"
#include "platform/file_removal.h"
#include "platform/private_files.h"
#include "platform/run_folder.h"

#include <algorithm>
#include <chrono>
#include <system_error>

// Captures that a run could not finish (it was killed, crashed or lost its power) are kept by the next start
// as history entries awaiting transcription; only then does the rest of that run's temporary work go.
namespace vellorquin {
namespace {

// How long a loose entry of the shared temporary folder must have stayed unchanged before a start takes it
// up: a copy of a version that kept its work loose there and still runs writes its captures every few
// seconds, and its other work well within this.
constexpr std::chrono::hours kLooseEntryQuiet{1};

std::string recoveredMessage() {
    return std::string(platform_words::kApplication) +
           " ended during a recording; the audio recorded until then was recovered.";
}

std::string titleOf(CaptureKind kind) {
    switch (kind) {
    case CaptureKind::dictation:
        return ProcessingTask::awaitingTitle(false);
    case CaptureKind::meetingSystem:
        return ProcessingTask::awaitingTitle(true, std::string(ProcessingTask::kMeetingTrackTitle));
    case CaptureKind::meetingMicrophone:
    case CaptureKind::meetingMix:
        break;
    }
    return ProcessingTask::awaitingTitle(true);
}

// The entries of a folder; none when it cannot be read.
std::vector<std::filesystem::path> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

} // namespace

platform::Task<void> AppStore::recoverInterruptedCaptures(std::filesystem::path runs) {
    // Nothing can be kept in a library that may not be saved: all of it waits for a later start.
    if (!libraryWritable_)
        co_return;
    const std::weak_ptr<int> alive = lifetime();
    std::vector<platform::run_folder::EndedRun> ended = platform::run_folder::takeEnded(runs);
    for (platform::run_folder::EndedRun& run : ended) {
        bool kept = true;
        const std::vector<InterruptedCapture> captures = interruptedCaptures(entriesOf(run.path()));
        for (const InterruptedCapture& capture : captures) {
            const bool captureKept = co_await keepInterruptedCapture(capture);
            if (alive.expired())
                co_return;
            kept = kept && captureKept;
        }
        if (kept)
            run.remove();
    }

    // What versions that kept no folder per run left loose: the same rules, entry by entry.
    const std::vector<std::filesystem::path> loose =
        platform::run_folder::looseEntries(runs, kLooseEntryQuiet);
    const std::vector<InterruptedCapture> captures = interruptedCaptures(loose);
    for (const std::filesystem::path& entry : loose) {
        const auto capture = std::ranges::find(captures, entry, &InterruptedCapture::file);
        if (capture == captures.end()) {
            platform::removeAllIgnoringErrors(entry);
            continue;
        }
        const bool kept = co_await keepInterruptedCapture(*capture);
        if (alive.expired())
            co_return;
        // Kept, it has moved into storage, unless it held no audio: then it goes like the rest.
        if (kept)
            platform::removeIgnoringErrors(entry);
    }
}

platform::Task<bool> AppStore::keepInterruptedCapture(InterruptedCapture capture) {
    const std::weak_ptr<int> alive = lifetime();
    auto completing = [capture] { return completeInterruptedCapture(capture); };
    CompletedCapture completed;
    try {
        completed = co_await platform::background(completing);
    } catch (const std::exception&) {
        co_return false; // what cannot be read or mended now stays as it is
    }
    if (alive.expired())
        co_return false;
    if (!completed.holdsAudio)
        co_return true; // not a frame was recorded: nothing to keep

    const bool meeting = capture.kind != CaptureKind::dictation;
    std::filesystem::path target;
    try {
        target = recordingStorage_->destination(meeting, capture.file.extension().string().substr(1));
        platform::private_files::moveFile(capture.file, target);
    } catch (const std::exception&) {
        co_return false; // still in the run's folder, which stays for a later start
    }
    std::error_code ignored; // readable by its owner only, as every recording in storage
    std::filesystem::permissions(target,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ignored);

    Transcript entry;
    entry.date = completed.endedAt;
    entry.title = titleOf(capture.kind);
    entry.mode = selectedMode().name;
    entry.duration = completed.duration;
    entry.isMeeting = meeting;
    entry.audioPath = target.string();
    const platform::Uuid id = entry.id;
    updateLibrary(
        [&entry](LibraryState& library) { library.history.insert(library.history.begin(), entry); });
    auto saving = persisted(lastSaved_->withHistory(library_.history));
    const bool saved = co_await std::move(saving);
    if (alive.expired())
        co_return false;
    if (saved) {
        setError(recoveredMessage() + std::string(ProcessingTask::kRecordingSavedSuffix) + target.string());
        co_return true;
    }
    // The save has reported its failure: the capture goes back for a later start to try again.
    undoUnsaved([id](LibraryState& library) {
        library.history.removeIf([&id](const Transcript& kept) { return kept.id == id; });
    });
    try {
        platform::private_files::moveFile(target, capture.file);
        recordingStorage_->forget(target);
    } catch (const std::exception&) {
        setError(preservedMessage(target));
    }
    co_return false;
}

} // namespace vellorquin
