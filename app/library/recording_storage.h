#pragma once

#include "platform/json.h"
#include "platform/uuid.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

// Decides where each new recording is stored and remembers which files the application put into a folder the
// user chose, so that only those (and files in the default "Recordings" folder) are ever deleted by it. The
// choice and the list live in "recording-storage.json" in the library folder. Main thread only.
class RecordingStorage {
public:
    // A recording leaving storage (see RecordingLedger).
    struct Removal {
        std::optional<std::string> capture; // the capture that was on its way to it
        // The history entries the save that drops it deletes, by id; none when it was listed by an earlier
        // version, which also listed a copy before the entry that was to refer to it was saved.
        std::optional<std::vector<platform::Uuid>> entries;

        friend bool operator==(const Removal&, const Removal&) = default;
    };

    // Paths are standardized absolute texts: no "." or ".." components, no trailing "/".
    struct State {
        std::optional<std::string> meetingDirectory; // none: meetings use the default folder
        std::set<std::string> managedFiles; // recordings the application created outside the default folder
        // The recordings on their way out of storage ("removing") and into it ("entering", with the capture
        // each is moved from), by their paths as entries hold them: RecordingLedger keeps them here.
        std::map<std::string, Removal> removing;
        std::map<std::string, std::optional<std::string>> entering;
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

    // Loads the state if "recording-storage.json" exists; a failure to read or decode it is kept in
    // loadError(). Creates nothing.
    explicit RecordingStorage(const std::filesystem::path& root, WritableCheck isWritable = {});

    // The location for a new recording: "<UUID>.<extension>" in the default folder, or for a meeting in the
    // chosen folder when it is usable. An empty extension means "wav". A location in the chosen folder is
    // added to the managed files and saved before it is returned. Nothing is written at the location.
    // Throws AppError for an extension other than ASCII letters and digits, and the platform's error when the
    // default folder cannot be created or the state cannot be saved. With `id` the name is "<id>.<extension>"
    // (a capture's own id, so that the place its recording goes to is told by the capture's name) instead of
    // a new one.
    std::filesystem::path destination(bool isMeeting, std::string_view extension,
                                      std::optional<platform::Uuid> id = std::nullopt);

    // Saves the lists of recordings entering and leaving storage and of entries deleting, and takes `gone`
    // (files removed) off the managed files. False, saving nothing, while the stored preferences are
    // unreadable (the file is never written then) or when the file cannot be written; the caller keeps the
    // lists and saves them later.
    bool saveTransit(std::map<std::string, std::optional<std::string>> entering,
                     std::map<std::string, Removal> removing, std::set<platform::Uuid> deleting = {},
                     const std::vector<std::string>& gone = {});

    // Chooses the meeting folder, or with none goes back to the default folder; managed files are kept.
    // Throws AppError while the stored preferences are unreadable or when the folder is not a writable
    // directory, the platform's error when the folder cannot be examined or the state cannot be saved.
    void selectMeetingDirectory(const std::optional<std::filesystem::path>& folder);

    // Removes a deleted file from the managed files. A failure to save is dropped and the file stays managed.
    void forget(const std::filesystem::path& file);

    // A file is the application's when it lies directly in the default folder or is among the managed files.
    bool isManaged(const std::filesystem::path& file) const;

    // The chosen meeting folder when there is one, else the default folder.
    std::filesystem::path effectiveMeetingDirectory() const;

    const State& state() const { return state_; }
    // The warning of the latest destination() call, for display.
    const std::optional<std::string>& warning() const { return warning_; }
    // The description of the failure to read "recording-storage.json" at construction; stays for the life of
    // the instance, during which the file is never written.
    const std::optional<std::string>& loadError() const { return loadError_; }
    // What the user is told of a load error: the file is kept, and why it could not be read.
    static std::string unreadableMessage(const std::string& loadError);
    const std::filesystem::path& defaultDirectory() const { return defaultDirectory_; }
    const std::filesystem::path& statePath() const { return statePath_; }

private:
    void persist(const State& state) const;
    bool isDefaultDirectory(const std::filesystem::path& folder) const;

    std::filesystem::path defaultDirectory_;
    std::filesystem::path statePath_;
    State state_;
    std::optional<std::string> loadError_;
    std::optional<std::string> warning_;
    WritableCheck isWritable_;
};

} // namespace vellorquin
