#pragma once

#include "app/library/library_folder.h"
#include "platform/enum_names.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class MainQueue;
}

namespace vellorquin {

// Decides where each new recording is stored and remembers which files the application put into a folder the
// user chose, so that only those (and files in the default "Recordings" folder) are ever deleted by it. The
// choice and the list live in "recording-storage.json" in the library folder; while that file cannot be read
// (and so is never written), the lists of recordings on their way are kept in
// "recording-storage-transit.json" beside it, until it can be written again. Main thread only; once told to
// (writeInBackground), it writes the lists on a thread of its own.
class RecordingStorage {
public:
    // What a start's recovery found of a capture it kept with a new entry: cut short by its run's end, or
    // finished by its recorder. Stored as "cutShort" and "whole"; any other text says nothing.
    enum class Recovered { cutShort, whole };
    // A recording on its way into storage (see RecordingLedger).
    struct Entering {
        std::optional<std::string> capture; // the capture it is moved from; none: it is in its place
        std::optional<Recovered> recovered; // none: a recording of the run that listed it

        friend bool operator==(const Entering&, const Entering&) = default;
    };
    // A recording leaving storage (see RecordingLedger).
    struct Removal {
        std::optional<std::string> capture; // the capture that was on its way to it
        // The history entries the save that drops it deletes, by id; none when it was listed by an earlier
        // version, which also listed a copy before the entry that was to refer to it was saved.
        std::optional<std::vector<platform::Uuid>> entries;
        // No entry on disk named it when it was listed, nor since ("unsaved"): what drops it drops what the
        // disk never held, so a later start never removes it, unless the disk holds one of the entries that
        // the save which drops it keeps without it, by id ("staying", kept only for one that is unsaved).
        bool unsaved = false;
        std::vector<platform::Uuid> staying = {};

        friend bool operator==(const Removal&, const Removal&) = default;
    };

    // Paths are standardized absolute texts: no "." or ".." components, no trailing "/".
    struct State {
        std::optional<std::string> meetingDirectory; // none: meetings use the default folder
        std::set<std::string> managedFiles; // recordings the application created outside the default folder
        // The recordings on their way out of storage ("removing") and into it ("entering", with the capture
        // each is moved from and what a recovery found of it), by their paths as entries hold them:
        // RecordingLedger keeps them here.
        std::map<std::string, Removal> removing;
        std::map<std::string, Entering> entering;
        // The history entries a save deletes that no recording removing carries ("deleting").
        std::set<platform::Uuid> deleting;

        // "managedFiles" is required; "meetingDirectory" may be missing or null; "removing", "entering" and
        // "deleting" may be missing; other keys are ignored.
        static State fromJson(const platform::Json& json, std::string_view path);
        platform::Json toJson() const; // "meetingDirectory" and empty lists are left out

        friend bool operator==(const State&, const State&) = default;
    };

    // Whether the current user may write into a folder. Injectable because the default, access(W_OK), always
    // passes for root.
    using WritableCheck = std::function<bool(const std::filesystem::path&)>;

    // Loads the state if "recording-storage.json" exists, and the lists held beside it, which join those it
    // holds; a failure to read or decode either is kept in loadError(). Creates nothing. Every write into the
    // library folder `root` (the two files, the default folder) takes it through the library folder's check,
    // telling `notPrivate` when it cannot be made private; a folder refused fails the write.
    explicit RecordingStorage(const std::filesystem::path& root, WritableCheck isWritable = {},
                              LibraryFolder::NotPrivate notPrivate = {});
    // Writes what was handed over to the background before it returns.
    ~RecordingStorage();
    RecordingStorage(const RecordingStorage&) = delete;
    RecordingStorage& operator=(const RecordingStorage&) = delete;

    // From now on a save of the lists with nothing to tell once it lands (see saveTransit) is written on a
    // thread of the storage's own, so that a slow disk never holds up the main thread: in the order they were
    // handed over, several waiting becoming one write of the last; so is the managed file a new recording in
    // the chosen folder adds (destination). Every other write (a managed file forgotten, the meeting folder,
    // the lists with something to tell, the lists held beside the file) waits for those handed over before it
    // and is made on the main thread, as before. The lists are written before a save
    // of the history that refers to them or drops them is: the library's writer waits for writesSoFar().
    void writeInBackground(platform::MainQueue& queue);
    // A wait, for any thread, that returns once every write handed over before this call has ended, landed
    // or not.
    std::function<void()> writesSoFar() const;
    // Whether a write handed over to the background has not ended yet.
    bool writing() const;
    // Runs `then` on the main queue once every write handed over has ended; at once when none is under way.
    void whenWritten(std::function<void()> then);
    // Whether the lists on disk hold `place` as entering, as the writes that have ended left them: one under
    // way is not waited for (see whenWritten).
    bool enteringOnDisk(const std::string& place) const;

    // The location for a new recording: "<UUID>.<extension>" in the default folder, or for a meeting in the
    // chosen folder when it is usable. An empty extension means "wav". A location in the chosen folder is
    // added to the managed files and saved before it is returned; once writing in the background, handed
    // over to be written there instead, before anything moved or copied in after writesSoFar() (a write that
    // fails there leaves it to the next save). Nothing is written at the location. Throws AppError for an
    // extension other than ASCII letters and digits, and the platform's error when the default folder cannot
    // be created or the state cannot be saved. With `id` the name is "<id>.<extension>"
    // (a capture's own id, so that the place its recording goes to is told by the capture's name) instead of
    // a new one.
    std::filesystem::path destination(bool isMeeting, std::string_view extension,
                                      std::optional<platform::Uuid> id = std::nullopt);

    // Saves the lists of recordings entering and leaving storage and of entries deleting, and takes `gone`
    // (files removed) off the managed files; the lists held beside the file go once it holds them. Without
    // `written`, and once writing in the background, hands them over to be written there and returns true: a
    // write that fails there leaves them to be written by the next save. While the
    // stored preferences are unreadable (the file is never written then) the lists are held beside it, and
    // `gone` waits for a later start. False, saving nothing, when the lists cannot be written (nor held, as
    // when what is held beside cannot be read either); the caller keeps them and saves them later.
    // `written` runs once the lists are on disk, right after the rename or removal that puts them there and
    // before any other file step (the folder's flush included); never when they are not (false): what is said
    // of a change of the lists is said by the run that wrote it, whatever instant it ends, and a change that
    // never reached the disk is left for a later write, or the next start, to say.
    bool saveTransit(std::map<std::string, Entering> entering, std::map<std::string, Removal> removing,
                     std::set<platform::Uuid> deleting = {}, const std::vector<std::string>& gone = {},
                     const std::function<void()>& written = {});

    // Chooses the meeting folder, or with none goes back to the default folder; managed files are kept.
    // Throws AppError while the stored preferences are unreadable or when the folder is not a writable
    // directory, the platform's error when the folder cannot be examined or the state cannot be saved.
    void selectMeetingDirectory(const std::optional<std::filesystem::path>& folder);

    // Removes a deleted file from the managed files. A failure to save is dropped and the file stays managed.
    void forget(const std::filesystem::path& file);

    // A file is the application's when it lies directly in the default folder or is among the managed files.
    bool isManaged(const std::filesystem::path& file) const;

    // Removes a recording: one in the default folder through the library folder's check (a link or another
    // user's folder in the place of either is refused, never followed), any other by its path. Why it could
    // not be removed (the folder's refusal, or the system's reason); none when it was, or was gone already.
    std::optional<std::string> removeRecording(const std::filesystem::path& file) const;
    // Removes what a copy into `place` that was cut short left beside it, the same way; why not, when its
    // folder was refused or could not be opened.
    std::optional<std::string> removeCopyLeftovers(const std::filesystem::path& place) const;
    // Copies a file to `to`, the copy whole or not there at all: into the default folder through the library
    // folder's check, anywhere else by its path. Throws the library folder's refusal or the platform's error.
    void copyRecording(const std::filesystem::path& from, const std::filesystem::path& to) const;

    // The chosen meeting folder when there is one, else the default folder.
    std::filesystem::path effectiveMeetingDirectory() const;

    // The newest state: on disk, or handed over to be written there (see enteringOnDisk).
    const State& state() const { return state_; }
    // The warning of the latest destination() call, for display.
    const std::optional<std::string>& warning() const { return warning_; }
    // The description of the failure to read "recording-storage.json", or the lists held beside it, at
    // construction; stays for the life of the instance, during which the file is never written.
    const std::optional<std::string>& loadError() const { return loadError_; }
    // What the user is told of a load error: the file is kept, and why it could not be read.
    static std::string unreadableMessage(const std::string& loadError);
    const std::filesystem::path& defaultDirectory() const { return defaultDirectory_; }
    // The default folder as a writer into it takes it: through the library folder's check.
    FolderInLibrary defaultFolder() const;
    // Removes what a write of the two files that a run's end cut short left in the library folder.
    void removeLeftovers() const;
    const std::filesystem::path& statePath() const { return statePath_; }
    // Where the lists are held while the stored preferences cannot be read.
    const std::filesystem::path& transitPath() const { return transitPath_; }

private:
    struct Background;

    // Whether a standardized path lies directly in the default folder.
    bool inDefaultFolder(const std::string& standardizedPath) const;
    void persist(const State& state, const std::function<void()>& renamed = {}) const;
    // Hands `next` over to be written in the background, and takes it as the newest state.
    void handToTheWriter(State next);
    // Waits for the writes handed over to the background; true when the last of them failed (the state is
    // not on disk).
    bool backgroundFailed() const;
    bool isDefaultDirectory(const std::filesystem::path& folder) const;

    // Opens the library folder through its check (never made here).
    platform::FileDescriptor openFolder() const;

    FolderInLibrary folder_;
    std::filesystem::path defaultDirectory_;
    std::filesystem::path statePath_;
    std::filesystem::path transitPath_;
    State state_;
    std::optional<std::string> loadError_;
    bool transitReadable_ = true; // what is held beside the file could be read (or nothing is)
    std::optional<std::string> warning_;
    WritableCheck isWritable_;
    std::shared_ptr<Background> background_;
};

} // namespace vellorquin

template <> struct platform::EnumNames<vellorquin::RecordingStorage::Recovered> {
    static constexpr std::array<std::pair<vellorquin::RecordingStorage::Recovered, std::string_view>, 2>
        names{{
            {vellorquin::RecordingStorage::Recovered::cutShort, "cutShort"},
            {vellorquin::RecordingStorage::Recovered::whole, "whole"},
        }};
};
