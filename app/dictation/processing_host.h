#pragma once

#include "app/library/transcript.h"
#include "platform/date.h"
#include "platform/task.h"
#include "platform/uuid.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellorquin {

class DesktopIntegration;
class DiarizationModelService;
class KeychainService;
class OfflineDiarizationService;
class RecordingOverlay;
class RecordingStorage;
class TranscriptCopyOverlay;
class WorkflowActionRunning;
struct LibraryState;

// How keeping a capture of this program in the history ended (ProcessingHost::keepCapture).
struct KeptRecording {
    enum class Outcome {
        kept,     // its entry is saved and the recording is in its place in storage
        waiting,  // the disk refused the entry's save for a time (full, or the keyring out of reach): the
                  // entry stays in the history, its save is tried again, and the capture stays where it was
                  // until that save is on disk, then moves to its place
        notSaved, // the entry could not be saved (the failure was reported) and is gone again; the capture
                  // stays where it was, for a later start to keep
        notMoved, // the entry is saved, but the capture could not be moved: it stays where it was, read there
                  // (ProcessingHost::recordingFile), and moves into the entry's place once it can (tried
                  // again while the run goes on, and by the next start)
        deleted,  // the entry was deleted meanwhile, and the capture with it
    };
    Outcome outcome = Outcome::kept;
    // Where the recording is: its place in storage when kept, waiting or not moved (ProcessingHost::
    // recordingFile tells where its audio is read meanwhile), else the capture.
    std::filesystem::path audio;
    std::string message; // notMoved and waiting: why, and what becomes of the recording
};

// What the processing task uses of the store that runs it: the library as shown and as last saved, the
// recordings, the state it reports through, and the services it drives. The store implements it; the task
// never sees the rest of the store. Main thread only, like the store.
class ProcessingHost {
public:
    virtual ~ProcessingHost() = default;

    // Expires when the host is being destroyed: a task that may outlive it checks this first.
    virtual std::weak_ptr<int> lifetimeToken() const = 0;
    virtual bool isTerminating() const = 0;
    // The job that holds the processing slot; a task whose job no longer holds it reports nothing.
    virtual const std::optional<platform::Uuid>& processingID() const = 0;

    // The library as the interface shows it, changed in place without saving; the document as last saved;
    // and saving exactly a given document (false after reporting the failure).
    virtual const LibraryState& library() const = 0;
    virtual void updateLibrary(const std::function<void(LibraryState&)>& change) = 0;
    virtual const LibraryState& lastSavedLibrary() const = 0;
    // The last document handed to the store's writer: the one side changes are saved over.
    virtual const LibraryState& latestSavedLibrary() const = 0;
    virtual bool persist(const LibraryState& document) = 0;
    // Saving a document and waiting for it: saved once it is on disk; kept when the disk refused it for a
    // time (full, or the keyring out of reach), the store keeping its document and saving it again until it
    // is on disk; failed once a failure for good was reported.
    enum class SaveOutcome { saved, keptForRetry, failed };
    virtual platform::Task<SaveOutcome> savedOrKept(LibraryState document) = 0;

    // The recordings folder and the application's own recordings.
    virtual RecordingStorage& recordingStorage() = 0;
    virtual bool isManagedRecording(const std::filesystem::path& file) const = 0;
    // Keeps a capture of this program (a file in a run's temporary folder) as `entry`, which is added at the
    // front of the history with its audioPath set to the capture's place in storage (named after the
    // capture's own id). The entry is saved first and the capture moved (off the main thread) only once it
    // is on disk, so that a run that ends in between leaves the capture in its run's folder, where the next
    // start finds the entry by the capture's name. A save the disk refuses for a time leaves the entry in the
    // history and the capture where it is until a later try of the save is on disk (Outcome::waiting). The
    // keeping runs to its end whether or not its awaiter is cancelled. Throws, changing nothing, when no
    // place can be given or the capture cannot be made private.
    virtual platform::TaskHandle<KeptRecording> keepCapture(const std::filesystem::path& capture,
                                                            Transcript entry) = 0;
    // Where the audio of a recording is now: a capture whose entry is not saved yet stays where it was until
    // it is (KeptRecording::Outcome::waiting); any other file is where it is.
    virtual std::filesystem::path recordingFile(const std::filesystem::path& recording) const = 0;
    // Lists a copy about to be written into storage as on its way in until a saved entry names it, so that a
    // run that ends first leaves no file that nothing refers to.
    virtual void listArrivingCopy(const std::filesystem::path& file) = 0;
    // A copy listed so whose writing failed (leaving nothing, as platform::private_files::copyFile does) goes
    // off the list.
    virtual void arrivingCopyFailed(const std::filesystem::path& file) = 0;
    virtual void pruneRetainedAudio(bool saveChanges, platform::Date now) = 0;
    // Ends a capture that held no speech (see AppStore::finishWithoutSpeech); throws AppError when the
    // history cannot be saved.
    virtual platform::Task<void> finishWithoutSpeech(std::optional<platform::Uuid> entryID,
                                                     std::filesystem::path audioPath) = 0;

    // The published state the task reports through.
    virtual void setStatus(std::string value) = 0;
    virtual void setError(std::optional<std::string> value) = 0;
    // Shows a failure's short message where the user works for a few seconds.
    virtual void showFailure(const std::string& message) = 0;
    virtual void setLatestText(std::string value) = 0;
    virtual void setWorkflowRunning(bool value) = 0;

    // The services the task drives.
    virtual const KeychainService& keychain() const = 0;
    virtual DiarizationModelService& diarizationModels() = 0;
    virtual OfflineDiarizationService& offlineDiarization() = 0;
    virtual DesktopIntegration& desktop() = 0;
    virtual RecordingOverlay& overlay() = 0;
    virtual TranscriptCopyOverlay& transcriptCopyOverlay() = 0;
    virtual WorkflowActionRunning& workflowRunner() = 0;
};

} // namespace vellorquin
