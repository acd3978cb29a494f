#include "app/sync/shared_folder_configuration_sync.h"

#include "app/library/app_error.h"
#include "app/library/platform_words.h"
#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/private_files.h"

#include <cerrno>
#include <set>
#include <unistd.h>

namespace vellorquin {
namespace {

constexpr std::string_view kMissing = "missing";
constexpr int kAncestryLimit = 64;

std::string thisComputer() {
    return std::string(platform_words::kThisMachine);
}

// One folder, however it is written: "." and ".." resolved, no trailing separator.
std::filesystem::path standardized(const std::filesystem::path& folder) {
    std::filesystem::path path = folder.lexically_normal();
    if (path.has_parent_path() && !path.has_filename())
        path = path.parent_path();
    return path;
}

std::filesystem::path sharedFile(const std::filesystem::path& folder) {
    return standardized(folder) / SharedFolderConfigurationSync::kFilename;
}

std::string uniqueName(std::string_view prefix) {
    return std::string(prefix) + platform::Uuid::random().string() + ".json";
}

} // namespace

SharedFolderConfigurationSync::SharedFolderConfigurationSync(platform::MainQueue& queue,
                                                             FolderInLibrary stateDirectory,
                                                             std::shared_ptr<SharedFolderFiles> files)
    : queue_(queue), files_(std::move(files)), stateDirectory_(std::move(stateDirectory)) {}

SharedFolderConfigurationSync::~SharedFolderConfigurationSync() {
    timer_.invalidate();
}

std::string SharedFolderConfigurationSync::encoded(const platform::Json& value) {
    return platform::writeJson(value, {.pretty = true});
}

std::string SharedFolderConfigurationSync::digest(std::string_view bytes) {
    return platform::crypto::sha256Hex(bytes);
}

std::string SharedFolderConfigurationSync::configurationHash(const LibraryState& library) {
    if (lastHashed_ && lastHashed_->first == library)
        return lastHashed_->second;
    std::string hash = digest(encoded(portable(library).toJson()));
    lastHashed_.emplace(library, hash);
    return hash;
}

ConfigurationSyncService::Snapshot SharedFolderConfigurationSync::decode(std::string_view bytes) {
    const platform::Json json = platform::parseJson(bytes);
    // The format is checked before anything else is read: a newer format may shape its fields differently.
    const std::int64_t format = platform::JsonObjectReader(json, "").required<std::int64_t>("formatVersion");
    if (format != 1 && format != 2)
        throw AppError("This configuration uses a newer format. Update Lumaret before pulling it.");
    Snapshot snapshot = Snapshot::fromJson(json);
    if (snapshot.configuration.modes.empty())
        throw AppError("The shared configuration has no modes.");
    if (snapshot.configurationHash &&
        *snapshot.configurationHash != configurationHash(snapshot.configuration))
        throw AppError(
            "The shared configuration hash does not match. Restore a preserved revision or publish it "
            "again.");
    return snapshot;
}

ConfigurationSyncService::Snapshot
SharedFolderConfigurationSync::makeSnapshot(const LibraryState& library,
                                            std::optional<platform::Uuid> parent) {
    Snapshot snapshot;
    snapshot.configuration = portable(library);
    snapshot.configurationHash = configurationHash(library);
    snapshot.formatVersion = 2;
    snapshot.savedAt = platform::Date::now();
    snapshot.revisionID = platform::Uuid::random();
    snapshot.parentRevisionID = parent;
    return snapshot;
}

std::string SharedFolderConfigurationSync::snapshotData(const Snapshot& snapshot) {
    std::string bytes = encoded(snapshot.toJson());
    if (bytes.size() > kSizeLimit)
        throw AppError(
            "The configuration exceeds the 5 MB sync limit. Reduce large snippets or instructions before "
            "publishing.");
    return bytes;
}

std::string SharedFolderConfigurationSync::boundedData(const std::filesystem::path& file) {
    return files_->read(file);
}

std::filesystem::path SharedFolderConfigurationSync::saveConflict(const LibraryState& library,
                                                                  const std::filesystem::path& folder) {
    const std::filesystem::path file = standardized(folder) / uniqueName("Vellorquin-local-conflict-");
    files_->create(file, snapshotData(makeSnapshot(library, std::nullopt)));
    return file;
}

std::filesystem::path SharedFolderConfigurationSync::baselineFile(const std::filesystem::path& folder) const {
    return stateDirectory_.path() / (digest(standardized(folder).string()) + ".json");
}

std::optional<platform::FileDescriptor> SharedFolderConfigurationSync::openStateFolder(bool create) const {
    return stateDirectory_.open(create, "The local sync state must be a real directory.");
}

std::optional<ConfigurationSyncService::Baseline>
SharedFolderConfigurationSync::loadBaseline(const std::filesystem::path& folder) {
    const std::optional<platform::FileDescriptor> state = openStateFolder(false);
    if (!state)
        return std::nullopt;
    using Outcome = platform::private_files::ReadResult::Outcome;
    const std::string name = baselineFile(folder).filename().string();
    const platform::private_files::ReadResult read = platform::private_files::readAt(
        state->get(), name, {.maximumBytes = kSizeLimit, .owner = ::geteuid(), .refuseSharedMode = false});
    switch (read.outcome) {
    case Outcome::read:
        return Baseline::fromJson(platform::parseJson(read.bytes));
    case Outcome::absent:
        return std::nullopt;
    case Outcome::tooLarge:
        throw AppError("The configuration file exceeds the 5 MB safety limit.");
    case Outcome::notPrivate:
        throw AppError("Configuration files must be regular files no larger than 5 MB.");
    case Outcome::unreadable:
        break;
    }
    platform::throwErrno("Could not read " + baselineFile(folder).string());
}

void SharedFolderConfigurationSync::saveBaseline(const Baseline& baseline,
                                                 const std::filesystem::path& folder) {
    baselineUnsaved_ = true;
    const std::optional<platform::FileDescriptor> state = openStateFolder(true);
    platform::private_files::writeAtomicallyAt(state->get(), baselineFile(folder).filename().string(),
                                               encoded(baseline.toJson()),
                                               platform::private_files::Privacy::whereKept);
    baselineUnsaved_ = false;
}

ConfigurationSyncService::Baseline
SharedFolderConfigurationSync::currentBaseline(const std::filesystem::path& folder,
                                               const LibraryState& local) {
    const std::filesystem::path file = sharedFile(folder);
    const std::string bytes = boundedData(file);
    const std::string remoteHash = digest(bytes);
    const auto seen = observed_.find(file.string());
    if (seen == observed_.end() || seen->second != remoteHash)
        throw AppError(
            "The shared configuration changed while syncing. Retry after the folder finishes syncing.");
    return Baseline{configurationHash(local), remoteHash, decode(bytes).revisionID};
}

std::optional<ConfigurationSyncService::Snapshot>
SharedFolderConfigurationSync::inspect(const std::filesystem::path& folder) {
    const std::filesystem::path file = sharedFile(folder);
    if (!files_->exists(file)) {
        observed_[file.string()] = kMissing;
        return std::nullopt;
    }
    const std::string bytes = boundedData(file);
    Snapshot snapshot = decode(bytes);
    observed_[file.string()] = digest(bytes);
    return snapshot;
}

LibraryState SharedFolderConfigurationSync::pull(const std::filesystem::path& folder) {
    std::optional<Snapshot> snapshot = inspect(folder);
    if (!snapshot)
        throw AppError("This folder has no published Lumaret configuration. Publish " + thisComputer() +
                       "'s settings first.");
    return std::move(snapshot->configuration);
}

ConfigurationSyncService::PushResult
SharedFolderConfigurationSync::push(const LibraryState& library, const std::filesystem::path& folder) {
    Snapshot snapshot = makeSnapshot(library, std::nullopt);
    snapshotData(snapshot); // refuses an oversized configuration before anything is touched
    const std::filesystem::path file = sharedFile(folder);
    const std::filesystem::path where = file.parent_path();
    const auto conflict = [&] {
        return PushResult{PushResult::Kind::conflict, saveConflict(library, where)};
    };

    PushResult result;
    files_->coordinatedWrite(where, [&] {
        std::optional<std::string> existing;
        if (files_->exists(file))
            existing = boundedData(file);
        const auto seen = observed_.find(file.string());
        if (seen == observed_.end() ||
            seen->second != (existing ? digest(*existing) : std::string(kMissing))) {
            result = conflict();
            return;
        }
        snapshot.parentRevisionID = existing ? decode(*existing).revisionID : std::nullopt;
        const std::string bytes = snapshotData(snapshot);
        files_->create(where / ("Vellorquin-revision-" + snapshot.revisionID->string() + ".json"), bytes);
        // The replaced file itself becomes the previous copy. A sync client that put another file in place
        // after it was read gets it back, and this publish becomes a conflict.
        if (files_->replace(file, bytes, existing, where / uniqueName("Vellorquin-previous-")) ==
            SharedFolderFiles::Replaced::conflict) {
            result = conflict();
            return;
        }
        observed_[file.string()] = digest(bytes);
        result = PushResult{};
    });
    return result;
}

bool SharedFolderConfigurationSync::isDescendant(const Snapshot& snapshot, const platform::Uuid& revision,
                                                 const std::filesystem::path& folder) {
    Snapshot current = snapshot;
    std::set<platform::Uuid> visited;
    for (int pass = 0; pass < kAncestryLimit; ++pass) {
        if (current.revisionID == revision)
            return true;
        if (!current.parentRevisionID)
            return false;
        const platform::Uuid parent = *current.parentRevisionID;
        if (!visited.insert(parent).second)
            return false;
        if (parent == revision)
            return true;
        try {
            current = decode(
                boundedData(standardized(folder) / ("Vellorquin-revision-" + parent.string() + ".json")));
        } catch (const std::exception&) {
            return false;
        }
        if (current.revisionID != parent)
            return false;
    }
    return false;
}

void SharedFolderConfigurationSync::startAutomatic(const std::filesystem::path& folder,
                                                   InitialChoice initialChoice, LocalState localState,
                                                   ApplyRemote applyRemote, StatusCallback onStatus) {
    stopAutomatic();
    Baseline baseline;
    switch (initialChoice) {
    case InitialChoice::thisMac: {
        inspect(folder);
        const PushResult published = push(localState(), folder);
        if (published.kind == PushResult::Kind::conflict)
            throw AppError("The shared configuration changed while enabling sync. Local copy preserved at " +
                           published.conflictFile->string() +
                           ". Review the folder and choose an initial source again.");
        baseline = currentBaseline(folder, localState());
        break;
    }
    case InitialChoice::shared: {
        const std::optional<Snapshot> snapshot = inspect(folder);
        if (!snapshot)
            throw AppError("Publish a configuration to this folder before choosing the shared source.");
        applyRemote(mergingShared(snapshot->configuration, localState()));
        baseline = currentBaseline(folder, localState());
        break;
    }
    case InitialChoice::resume: {
        std::optional<Baseline> stored = loadBaseline(folder);
        if (!stored)
            throw AppError("Choose whether " + thisComputer() +
                           " or the shared configuration should initialize automatic sync.");
        observed_[sharedFile(folder).string()] = stored->remoteHash;
        baseline = std::move(*stored);
        break;
    }
    }
    saveBaseline(baseline, folder);
    automatic_ = AutomaticSession{folder, baseline, std::move(localState), std::move(applyRemote),
                                  std::move(onStatus)};
    automaticRunning_ = true;
    status(std::string(kRunning));
    pollAutomatic();
    if (automaticRunning_)
        timer_ = platform::RepeatingTimer::schedule(queue_, std::chrono::seconds(2),
                                                    [this, alive = std::weak_ptr(lifetime_)] {
                                                        if (!alive.expired())
                                                            pollAutomatic();
                                                    });
}

void SharedFolderConfigurationSync::stopAutomatic() {
    baselineUnsaved_ = false;
    timer_.invalidate();
    timer_ = {};
    automatic_.reset();
    automaticRunning_ = false;
    lastStatus_.reset();
}

void SharedFolderConfigurationSync::status(const std::string& text) {
    if (lastStatus_ == text)
        return;
    lastStatus_ = text;
    if (automatic_) {
        const StatusCallback onStatus = automatic_->onStatus; // it may stop the session
        onStatus(text);
    }
}

void SharedFolderConfigurationSync::resumed() {
    if (lastStatus_ && lastStatus_->starts_with(kWaiting))
        status(std::string(kRunning));
}

void SharedFolderConfigurationSync::pauseForConflict(const LibraryState& library,
                                                     const AutomaticSession& session) {
    const std::filesystem::path copy = saveConflict(library, session.folder);
    stopAutomatic();
    session.onStatus("Automatic sync paused: both configurations changed or revisions diverged. Local "
                     "configuration preserved as " +
                     copy.filename().string() +
                     "; the shared file was preserved. Choose an initial source to resume.");
}

void SharedFolderConfigurationSync::pollAutomatic() {
    if (!automatic_)
        return;
    const AutomaticSession session = *automatic_; // the callbacks may stop the session
    const Baseline& baseline = session.baseline;
    const std::filesystem::path file = sharedFile(session.folder);
    try {
        const LibraryState local = session.localState();
        const std::string localHash = configurationHash(local);
        if (!files_->exists(file)) {
            // A folder that is gone (a drive not mounted, a sync client that has not put it back yet) needs
            // no choice: the poll finds it again. A file gone from a folder that is there comes back only
            // when something publishes it.
            std::error_code unknown;
            const bool folderThere = std::filesystem::is_directory(session.folder, unknown);
            status(std::string(kWaiting) +
                   (folderThere ? "the shared file is missing. Choose an initial source to restore it."
                                : "the shared folder is missing. Sync resumes when it is back."));
            return;
        }
        const std::string bytes = boundedData(file);
        const std::string remoteHash = digest(bytes);
        const bool localChanged = localHash != baseline.localHash;
        const bool remoteChanged = remoteHash != baseline.remoteHash;
        if (!localChanged && !remoteChanged) {
            if (baselineUnsaved_)
                saveBaseline(baseline, session.folder);
            resumed();
            return;
        }
        const Snapshot snapshot = decode(bytes);
        const std::string sharedHash =
            snapshot.configurationHash.value_or(configurationHash(snapshot.configuration));

        Baseline next;
        std::optional<std::string> report;
        if (sharedHash == localHash) {
            next = Baseline{localHash, remoteHash, snapshot.revisionID};
        } else if (localChanged && !remoteChanged) {
            observed_[file.string()] = baseline.remoteHash;
            const PushResult published = push(local, session.folder);
            if (published.kind == PushResult::Kind::conflict) {
                stopAutomatic();
                session.onStatus(
                    "Automatic sync paused: shared settings changed. Local configuration preserved as " +
                    published.conflictFile->filename().string() + ". Choose an initial source to resume.");
                return;
            }
            next = currentBaseline(session.folder, session.localState());
            report = "Configuration published automatically";
        } else if (!localChanged && remoteChanged) {
            if (baseline.revisionID && !isDescendant(snapshot, *baseline.revisionID, session.folder)) {
                pauseForConflict(local, session);
                return;
            }
            session.applyRemote(mergingShared(snapshot.configuration, local));
            next = Baseline{configurationHash(session.localState()), remoteHash, snapshot.revisionID};
            report = "Shared configuration applied automatically";
        } else {
            pauseForConflict(local, session);
            return;
        }
        observed_[file.string()] = next.remoteHash;
        // What was published or applied stands whether or not its baseline is written now: a later poll
        // writes one that the state folder refused.
        if (automatic_)
            automatic_->baseline = next;
        saveBaseline(next, session.folder);
        if (report)
            status(*report);
        else
            resumed();
    } catch (const std::exception& failure) {
        status(std::string(kWaiting) + failure.what());
    }
}

} // namespace vellorquin
