#include "app/library/recording_storage.h"

#include "app/library/app_error.h"
#include "platform/error.h"
#include "platform/file_removal.h"
#include "platform/main_queue.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/uuid.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vellorquin {
namespace {

constexpr std::string_view kDefaultFolderName = "Recordings";
constexpr std::string_view kStateFileName = "recording-storage.json";
constexpr std::string_view kTransitFileName = "recording-storage-transit.json";
constexpr std::string_view kDefaultExtension = "wav";

constexpr std::string_view kUnreadablePreferencesWarning =
    "Folder preferences are unreadable. This recording is preserved in the default folder; the original "
    "preferences file was kept.";
constexpr std::string_view kUnavailableFolderWarning =
    "Your chosen meeting folder is unavailable. This recording is saved in the default folder. Reconnect the "
    "drive or choose another folder.";
constexpr std::string_view kUnsupportedExtension = "Unsupported recording file extension.";
constexpr std::string_view kUnreadablePreferencesPrefix =
    "Recording folder preferences could not be read; the original file is preserved. ";
constexpr std::string_view kChooseWritableFolder = "Choose a writable folder for meeting recordings.";

bool isAsciiLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string readWholeFile(const std::filesystem::path& file) {
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int code = errno;
        throw platform::SystemError(
            "Could not read " + file.string() + ": " + std::generic_category().message(code), code);
    }
    std::string bytes;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        const int code = errno;
        throw platform::SystemError(
            "Could not read " + file.string() + ": " + std::generic_category().message(code), code);
    }
    return bytes;
}

// The folder's "is a directory" value, following links as the chosen folder may be one. Missing or
// unexaminable folders report the reason in `error`.
bool isDirectory(const std::filesystem::path& folder, std::error_code& error) {
    const auto status = std::filesystem::status(folder, error);
    if (!error && status.type() == std::filesystem::file_type::not_found) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return !error && std::filesystem::is_directory(status);
}

std::string parentOf(const std::string& standardizedPath) {
    const auto slash = standardizedPath.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return standardizedPath.substr(0, slash);
}

} // namespace

namespace {

// The lists of recordings on their way and of entries deleting, as "recording-storage.json" holds them, and
// as they are held beside it while it cannot be read: each list an array of {"file", "capture"} objects (an
// entering one may say what a recovery found of its capture, a leaving one which entries go with it, whether
// the disk never held an entry naming it and which entries stay without it), and the entries deleting by id.
void readLists(const platform::Json& json, const platform::JsonObjectReader& reader,
               RecordingStorage::State& state) {
    const auto list = [&](std::string_view key, const auto& add) {
        const auto found = json.find(key);
        if (found == json.end() || found->is_null())
            return;
        const std::string listPath = platform::joinPath(reader.path(), key);
        if (!found->is_array())
            platform::throwDecodeError(listPath, "an array");
        for (std::size_t index = 0; index < found->size(); ++index)
            add(platform::JsonObjectReader((*found)[index], platform::indexPath(listPath, index)));
    };
    list("removing", [&state](const platform::JsonObjectReader& item) {
        state.removing.emplace(
            item.required<std::string>("file"),
            RecordingStorage::Removal{item.optional<std::string>("capture"),
                                      item.optional<std::vector<platform::Uuid>>("entries"),
                                      item.optional<bool>("unsaved").value_or(false),
                                      item.optional<std::vector<platform::Uuid>>("staying").value_or(
                                          std::vector<platform::Uuid>{})});
    });
    list("entering", [&state](const platform::JsonObjectReader& item) {
        RecordingStorage::Entering entering{item.optional<std::string>("capture"), std::nullopt};
        // A finding this version does not know says nothing.
        if (const std::optional<std::string> recovered = item.optional<std::string>("recovered"))
            entering.recovered = platform::fromString<RecordingStorage::Recovered>(*recovered);
        state.entering.emplace(item.required<std::string>("file"), std::move(entering));
    });
    for (const platform::Uuid& entry :
         reader.optional<std::vector<platform::Uuid>>("deleting").value_or(std::vector<platform::Uuid>{}))
        state.deleting.insert(entry);
}

// Empty lists are left out.
void writeLists(const RecordingStorage::State& state, platform::Json& json) {
    if (!state.removing.empty()) {
        json["removing"] = platform::Json::array();
        for (const auto& [file, removal] : state.removing) {
            platform::Json item = {{"file", file}};
            if (removal.capture)
                item["capture"] = *removal.capture;
            if (removal.entries) {
                item["entries"] = platform::Json::array();
                for (const platform::Uuid& entry : *removal.entries)
                    item["entries"].push_back(entry.string());
            }
            if (removal.unsaved)
                item["unsaved"] = true;
            if (!removal.staying.empty()) {
                item["staying"] = platform::Json::array();
                for (const platform::Uuid& entry : removal.staying)
                    item["staying"].push_back(entry.string());
            }
            json["removing"].push_back(std::move(item));
        }
    }
    if (!state.entering.empty()) {
        json["entering"] = platform::Json::array();
        for (const auto& [file, entering] : state.entering) {
            platform::Json item = {{"file", file}};
            if (entering.capture)
                item["capture"] = *entering.capture;
            if (entering.recovered)
                item["recovered"] = platform::toString(*entering.recovered);
            json["entering"].push_back(std::move(item));
        }
    }
    if (!state.deleting.empty()) {
        json["deleting"] = platform::Json::array();
        for (const platform::Uuid& entry : state.deleting)
            json["deleting"].push_back(entry.string());
    }
}

// The lists held beside the preferences join those they hold: an entry the preferences list too takes what
// was held, which is newer.
void join(RecordingStorage::State& into, RecordingStorage::State&& held) {
    for (auto& [file, entering] : held.entering)
        into.entering.insert_or_assign(file, std::move(entering));
    for (auto& [file, removal] : held.removing) {
        const auto [listed, added] = into.removing.try_emplace(file, removal);
        if (added)
            continue;
        if (removal.capture)
            listed->second.capture = removal.capture;
        listed->second.unsaved = removal.unsaved;
        listed->second.staying = removal.staying;
        if (!removal.entries)
            continue;
        if (!listed->second.entries)
            listed->second.entries.emplace();
        for (const platform::Uuid& entry : *removal.entries)
            if (std::ranges::find(*listed->second.entries, entry) == listed->second.entries->end())
                listed->second.entries->push_back(entry);
    }
    into.deleting.merge(held.deleting);
}

bool holdsLists(const RecordingStorage::State& state) {
    return !state.entering.empty() || !state.removing.empty() || !state.deleting.empty();
}

} // namespace

// The writes of the lists handed over to the thread of the storage's own, and what the main thread learns of
// them. The thread writes only what it is handed (the whole file's text), never the storage's own state.
struct RecordingStorage::Background : std::enable_shared_from_this<Background> {
    struct Write {
        std::uint64_t number = 0;
        State state;
        std::string text;
        std::optional<platform::ExternalWork> work;
    };

    Background(platform::MainQueue& mainQueue, FolderInLibrary libraryFolder, State written)
        : queue(mainQueue), folder(std::move(libraryFolder)), onDisk(std::move(written)) {}

    // Waits (the mutex held by `lock`) until every write numbered `upTo` or less has ended.
    void waitFor(std::unique_lock<std::mutex>& lock, std::uint64_t upTo) {
        changed.wait(lock, [&] { return ended >= upTo; });
    }
    void run();
    // Whether a write handed over has not ended yet.
    bool writing() const {
        const std::lock_guard lock(mutex);
        return ended < handed;
    }
    // Whether the last write handed over has ended and failed; a write under way is taken to land.
    bool failedLast() const {
        const std::lock_guard lock(mutex);
        return ended == handed && failed;
    }
    // On the main thread once write `number` has ended: what waits for them all runs once none is under way.
    void endedOnMain(std::uint64_t number) {
        {
            std::unique_lock lock(mutex);
            waitFor(lock, number); // counted as ended right after it posted this
            if (ended < handed)
                return;
        }
        for (const std::function<void()>& then : std::exchange(whenWritten, {}))
            then();
    }

    platform::MainQueue& queue;
    const FolderInLibrary folder;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::optional<Write> waiting; // the newest write not begun yet: a newer one replaces it
    std::uint64_t handed = 0;     // the number of the last write handed over
    std::uint64_t ended = 0;      // every write numbered this or less has ended
    State onDisk;                 // what the last write that landed wrote
    bool failed = false;          // the last write that ended did not land
    bool stopping = false;
    std::vector<std::function<void()>> whenWritten; // main thread only
    std::thread thread;
};

void RecordingStorage::Background::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return stopping || waiting.has_value(); });
        if (!waiting)
            return;
        Write write = std::move(*waiting);
        waiting.reset();
        lock.unlock();
        bool landed = false;
        try {
            const platform::FileDescriptor library = std::move(*folder.open(false));
            platform::private_files::writeAtomicallyAt(library.get(), std::string(kStateFileName), write.text,
                                                       platform::private_files::Privacy::whereKept,
                                                       [&landed] { landed = true; });
            // What was held beside the file is in it now.
            ::unlinkat(library.get(), std::string(kTransitFileName).c_str(), 0);
        } catch (const std::exception&) {
            // Not landed: the next save writes the lists again. Landed, only what followed failed.
        }
        lock.lock();
        if (landed)
            onDisk = std::move(write.state);
        failed = !landed;
        lock.unlock();
        // The external work ends before the write counts as ended, so that whoever waits for it (a test
        // taking the disk's state between two turns) finds the queue without it.
        write.work->finish([self = weak_from_this(), number = write.number] {
            if (const std::shared_ptr<Background> alive = self.lock())
                alive->endedOnMain(number);
        });
        lock.lock();
        ended = write.number;
        changed.notify_all();
    }
}

RecordingStorage::State RecordingStorage::State::fromJson(const platform::Json& json, std::string_view path) {
    const platform::JsonObjectReader reader(json, path);
    State state;
    state.meetingDirectory = reader.optional<std::string>("meetingDirectory");
    for (auto& file : reader.required<std::vector<std::string>>("managedFiles")) {
        state.managedFiles.insert(std::move(file));
    }
    readLists(json, reader, state);
    return state;
}

platform::Json RecordingStorage::State::toJson() const {
    platform::Json json = platform::Json::object();
    if (meetingDirectory)
        json["meetingDirectory"] = *meetingDirectory;
    json["managedFiles"] = platform::Json::array();
    for (const auto& file : managedFiles)
        json["managedFiles"].push_back(file);
    writeLists(*this, json);
    return json;
}

RecordingStorage::RecordingStorage(const std::filesystem::path& root, WritableCheck isWritable,
                                   LibraryFolder::NotPrivate notPrivate)
    : folder_{root, {}, std::move(notPrivate)}, defaultDirectory_(root / kDefaultFolderName),
      statePath_(root / kStateFileName), transitPath_(root / kTransitFileName),
      isWritable_(isWritable ? std::move(isWritable) : [](const std::filesystem::path& folder) {
          return ::access(folder.c_str(), W_OK) == 0;
      }) {
    // Read whole or not at all; the error names the file.
    const auto load = [](const std::filesystem::path& file,
                         const auto& decode) -> std::optional<std::string> {
        std::error_code error;
        const auto status = std::filesystem::status(file, error);
        if (status.type() == std::filesystem::file_type::not_found)
            return std::nullopt;
        try {
            if (error) {
                throw platform::SystemError("Could not examine " + file.string() + ": " + error.message(),
                                            error.value());
            }
            decode(platform::parseJson(readWholeFile(file)));
        } catch (const std::exception& e) {
            return e.what();
        }
        return std::nullopt;
    };
    // Kept for the life of the instance: the file is never overwritten while its content is unknown.
    loadError_ = load(statePath_,
                      [this](const platform::Json& json) { state_ = platform::decodeJson<State>(json, ""); });
    State held;
    const std::optional<std::string> heldError = load(transitPath_, [&held](const platform::Json& json) {
        readLists(json, platform::JsonObjectReader(json, ""), held);
    });
    if (heldError) {
        transitReadable_ = false;
        if (!loadError_)
            loadError_ = "Could not read " + transitPath_.string() + ": " + *heldError;
        return;
    }
    join(state_, std::move(held));
}

std::filesystem::path RecordingStorage::destination(bool isMeeting, std::string_view extension,
                                                    std::optional<platform::Uuid> id) {
    warning_.reset();

    std::filesystem::path base = isMeeting && state_.meetingDirectory
                                     ? std::filesystem::path(*state_.meetingDirectory)
                                     : defaultDirectory_;
    if (loadError_) {
        base = defaultDirectory_;
        warning_ = std::string(kUnreadablePreferencesWarning);
    } else if (!isDefaultDirectory(base)) {
        std::error_code error;
        if (!isDirectory(base, error) || !isWritable_(base)) {
            base = defaultDirectory_;
            warning_ = std::string(kUnavailableFolderWarning);
        }
    }

    const bool inDefaultFolder = isDefaultDirectory(base);
    // A chosen folder is never created: a missing one is a drive that is not connected.
    if (inDefaultFolder)
        defaultFolder().open(true);

    if (extension.empty())
        extension = kDefaultExtension;
    for (const char c : extension) {
        if (!isAsciiLetterOrDigit(c))
            throw AppError(std::string(kUnsupportedExtension));
    }

    const auto location =
        base / (id.value_or(platform::Uuid::random()).string() + "." + std::string(extension));
    if (!inDefaultFolder) {
        State next = state_;
        next.managedFiles.insert(platform::paths::standardized(location.string()));
        if (background_) {
            // Off the main thread, as the lists are (a meeting's Stop never waits for a slow disk): the
            // recording is moved or copied there only once what was handed over before it has been written.
            handToTheWriter(std::move(next));
            return location;
        }
        persist(next);
        state_ = std::move(next);
    }
    return location;
}

std::string RecordingStorage::unreadableMessage(const std::string& loadError) {
    return std::string(kUnreadablePreferencesPrefix) + loadError;
}

void RecordingStorage::selectMeetingDirectory(const std::optional<std::filesystem::path>& folder) {
    if (loadError_)
        throw AppError(unreadableMessage(*loadError_));

    State next = state_;
    next.meetingDirectory.reset();
    if (folder) {
        std::error_code error;
        const bool directory = isDirectory(*folder, error);
        if (error) {
            throw platform::SystemError("Could not examine " + folder->string() + ": " + error.message(),
                                        error.value());
        }
        if (!directory || !isWritable_(*folder))
            throw AppError(std::string(kChooseWritableFolder));
        next.meetingDirectory = platform::paths::standardized(folder->string());
    }
    persist(next);
    state_ = std::move(next);
}

void RecordingStorage::forget(const std::filesystem::path& file) {
    const auto path = platform::paths::standardized(file.string());
    if (!state_.managedFiles.contains(path))
        return;
    State next = state_;
    next.managedFiles.erase(path);
    try {
        persist(next);
    } catch (const std::exception&) {
        // The file is already gone; keeping it listed only means a later deletion is tried again.
        return;
    }
    state_ = std::move(next);
}

bool RecordingStorage::saveTransit(std::map<std::string, Entering> entering,
                                   std::map<std::string, Removal> removing, std::set<platform::Uuid> deleting,
                                   const std::vector<std::string>& gone,
                                   const std::function<void()>& written) {
    State next = state_;
    next.entering = std::move(entering);
    next.removing = std::move(removing);
    next.deleting = std::move(deleting);
    if (!loadError_)
        for (const std::string& file : gone)
            next.managedFiles.erase(platform::paths::standardized(file));
    // In the background only what has nothing to tell, and never what is held beside the file.
    const bool now = written || !background_ || loadError_;
    // Whether the disk may not hold `state_`: the last write handed over failed. Written now, after what was
    // handed over has ended; handed over, after what is under way, which writes the state.
    const bool notOnDisk = now ? backgroundFailed() : background_->failedLast();
    if (next == state_ && !notOnDisk) {
        if (written)
            written(); // the disk holds them already, or will once what was handed over lands
        return true;
    }
    if (!now) {
        handToTheWriter(std::move(next));
        return true;
    }
    // Told as soon as the lists are on disk (right after a rename, before the folder's flush), with no other
    // file step in between that a kill could end the run at; never when they are not.
    bool landed = false;
    const auto land = [&] {
        landed = true;
        if (written)
            written();
    };
    try {
        if (!loadError_) {
            persist(next, land);
        } else if (!transitReadable_) {
            return false; // what is held there is not known: it stays as it is
        } else if (!holdsLists(next)) {
            const platform::FileDescriptor folder = openFolder();
            if (::unlinkat(folder.get(), std::string(kTransitFileName).c_str(), 0) != 0 && errno != ENOENT)
                return false;
            land();
        } else {
            platform::Json held = platform::Json::object();
            writeLists(next, held);
            platform::private_files::writeAtomicallyAt(openFolder().get(), std::string(kTransitFileName),
                                                       platform::writeJson(held),
                                                       platform::private_files::Privacy::whereKept, land);
        }
    } catch (const std::exception&) {
        if (!landed)
            return false;
        // Only what followed the write failed (the folder's flush, or `written`): the lists are on disk all
        // the same.
    }
    if (!loadError_) {
        // What was held there is in the file now.
        try {
            ::unlinkat(openFolder().get(), std::string(kTransitFileName).c_str(), 0);
        } catch (const std::exception&) {
            // The folder it was held in is refused now: it stays, and joins the file at the next start.
        }
    }
    state_ = std::move(next);
    return true;
}

bool RecordingStorage::isManaged(const std::filesystem::path& file) const {
    const auto path = platform::paths::standardized(file.string());
    return inDefaultFolder(path) || state_.managedFiles.contains(path);
}

bool RecordingStorage::inDefaultFolder(const std::string& standardizedPath) const {
    return parentOf(standardizedPath) == platform::paths::standardized(defaultDirectory_.string());
}

std::optional<std::string> RecordingStorage::removeRecording(const std::filesystem::path& file) const {
    if (!inDefaultFolder(platform::paths::standardized(file.string()))) {
        std::error_code error;
        std::filesystem::remove(file, error);
        return error ? std::optional(error.message()) : std::nullopt;
    }
    try {
        const std::optional<platform::FileDescriptor> folder = defaultFolder().open(false);
        if (folder && ::unlinkat(folder->get(), file.filename().c_str(), 0) != 0 && errno != ENOENT)
            return std::generic_category().message(errno);
        return std::nullopt; // removed, or gone with its folder
    } catch (const std::exception& failure) {
        return platform::reasonOf(failure); // the folder refused, or the system failed to open it
    }
}

std::optional<std::string> RecordingStorage::removeCopyLeftovers(const std::filesystem::path& place) const {
    if (!inDefaultFolder(platform::paths::standardized(place.string()))) {
        platform::private_files::removeLeftoverTemporaries(place);
        return std::nullopt;
    }
    try {
        if (const std::optional<platform::FileDescriptor> folder = defaultFolder().open(false))
            platform::private_files::removeLeftoverTemporariesAt(folder->get(), place.filename().string());
        return std::nullopt; // removed, or gone with their folder
    } catch (const std::exception& failure) {
        return platform::reasonOf(failure);
    }
}

void RecordingStorage::copyRecording(const std::filesystem::path& from,
                                     const std::filesystem::path& to) const {
    if (!inDefaultFolder(platform::paths::standardized(to.string()))) {
        platform::private_files::copyFile(from, to);
        return;
    }
    const platform::FileDescriptor folder = std::move(*defaultFolder().open(true));
    platform::private_files::copyFileInto(from, folder.get(), to.filename().string());
}

std::filesystem::path RecordingStorage::effectiveMeetingDirectory() const {
    return state_.meetingDirectory ? std::filesystem::path(*state_.meetingDirectory) : defaultDirectory_;
}

FolderInLibrary RecordingStorage::defaultFolder() const {
    return folder_.sibling(std::string(kDefaultFolderName));
}

platform::FileDescriptor RecordingStorage::openFolder() const {
    return std::move(*folder_.open(false));
}

void RecordingStorage::removeLeftovers() const {
    try {
        const platform::FileDescriptor folder = openFolder();
        platform::private_files::removeLeftoverTemporariesAt(folder.get(), std::string(kStateFileName));
        platform::private_files::removeLeftoverTemporariesAt(folder.get(), std::string(kTransitFileName));
    } catch (const std::exception&) {
        // A folder refused holds none of ours to remove; its refusal is said by what writes.
    }
}

RecordingStorage::~RecordingStorage() {
    if (!background_)
        return;
    {
        const std::lock_guard lock(background_->mutex);
        background_->stopping = true;
        background_->changed.notify_all();
    }
    // The thread ends once what was handed over is written.
    background_->thread.join();
}

void RecordingStorage::writeInBackground(platform::MainQueue& queue) {
    if (background_)
        return;
    background_ = std::make_shared<Background>(queue, folder_, state_);
    background_->thread = std::thread([background = background_.get()] { background->run(); });
}

std::function<void()> RecordingStorage::writesSoFar() const {
    if (!background_)
        return [] {};
    std::uint64_t upTo = 0;
    {
        const std::lock_guard lock(background_->mutex);
        upTo = background_->handed;
    }
    return [background = background_, upTo] {
        std::unique_lock lock(background->mutex);
        background->waitFor(lock, upTo);
    };
}

bool RecordingStorage::writing() const {
    return background_ && background_->writing();
}

void RecordingStorage::whenWritten(std::function<void()> then) {
    if (!writing()) {
        then();
        return;
    }
    background_->whenWritten.push_back(std::move(then));
}

bool RecordingStorage::backgroundFailed() const {
    if (!background_)
        return false;
    std::unique_lock lock(background_->mutex);
    background_->waitFor(lock, background_->handed);
    return background_->failed;
}

bool RecordingStorage::enteringOnDisk(const std::string& place) const {
    if (!background_)
        return state_.entering.contains(place);
    const std::lock_guard lock(background_->mutex);
    return background_->onDisk.entering.contains(place);
}

void RecordingStorage::handToTheWriter(State next) {
    const std::lock_guard lock(background_->mutex);
    // One not begun yet is replaced: this one holds all it holds.
    background_->waiting.reset();
    background_->waiting.emplace(++background_->handed, next, platform::writeJson(next.toJson()),
                                 platform::ExternalWork(background_->queue));
    background_->changed.notify_all();
    state_ = std::move(next);
}

void RecordingStorage::persist(const State& state, const std::function<void()>& renamed) const {
    // After what was handed over to the background, which it would otherwise overwrite.
    backgroundFailed();
    platform::private_files::writeAtomicallyAt(openFolder().get(), std::string(kStateFileName),
                                               platform::writeJson(state.toJson()),
                                               platform::private_files::Privacy::whereKept, [&] {
                                                   if (background_) {
                                                       const std::lock_guard lock(background_->mutex);
                                                       background_->onDisk = state;
                                                       background_->failed = false;
                                                   }
                                                   if (renamed)
                                                       renamed();
                                               });
}

bool RecordingStorage::isDefaultDirectory(const std::filesystem::path& folder) const {
    return platform::paths::standardized(folder.string()) ==
           platform::paths::standardized(defaultDirectory_.string());
}

} // namespace vellorquin
