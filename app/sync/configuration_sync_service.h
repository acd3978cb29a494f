#pragma once

#include "app/library/library_state.h"
#include "platform/date.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellorquin {

// Exchanges configuration snapshots through a shared folder, by hand or automatically. Constructed over the
// "SyncState" folder of the library folder, where it keeps one baseline per shared folder. Main thread only.
class ConfigurationSyncService {
public:
    // How automatic sync establishes its first baseline.
    enum class InitialChoice { thisMac, shared, resume };

    // The content of every snapshot file. Absent optional fields are left out of the JSON.
    struct Snapshot {
        std::int64_t formatVersion = 2;
        platform::Date savedAt;
        std::optional<platform::Uuid> revisionID;
        std::optional<platform::Uuid> parentRevisionID;
        std::optional<std::string> configurationHash;
        LibraryState configuration;

        static Snapshot fromJson(const platform::Json& json, std::string_view path = "");
        platform::Json toJson() const;
    };

    // What automatic sync last agreed on for one shared folder: the configuration hash of this computer's
    // portable configuration, the hash of the shared file's bytes and the shared snapshot's revision.
    struct Baseline {
        std::string localHash;
        std::string remoteHash;
        std::optional<platform::Uuid> revisionID;

        friend bool operator==(const Baseline&, const Baseline&) = default;
        static Baseline fromJson(const platform::Json& json, std::string_view path = "");
        platform::Json toJson() const;
    };

    // The outcome of a publish: saved, or a conflict copy of this computer's configuration.
    struct PushResult {
        enum class Kind { saved, conflict };
        Kind kind = Kind::saved;
        std::optional<std::filesystem::path> conflictFile;
    };

    using LocalState = std::function<LibraryState()>;
    using ApplyRemote = std::function<void(const LibraryState&)>; // may throw a message error
    using StatusCallback = std::function<void(const std::string&)>;

    virtual ~ConfigurationSyncService() = default;

    // The folder's current snapshot, or none when it holds none. Throws a message error.
    virtual std::optional<Snapshot> inspect(const std::filesystem::path& folder) = 0;
    // The shared configuration in its portable form. Throws a message error.
    virtual LibraryState pull(const std::filesystem::path& folder) = 0;
    // Throws a message error.
    virtual PushResult push(const LibraryState& library, const std::filesystem::path& folder) = 0;

    // Starts automatic two-way sync. Throws a message error when it cannot start.
    virtual void startAutomatic(const std::filesystem::path& folder, InitialChoice initialChoice,
                                LocalState localState, ApplyRemote applyRemote, StatusCallback onStatus) = 0;
    virtual void stopAutomatic() = 0;
    virtual bool automaticRunning() const = 0;

    // The library without its history and machine-local fields: what is published, hashed and compared.
    static LibraryState portable(const LibraryState& library);
    // The shared configuration dressed with this computer's history, machine-local settings and each mode's
    // local model override (matched by mode id; empty for a mode this computer does not have).
    static LibraryState mergingShared(const LibraryState& shared, const LibraryState& local);
};

} // namespace vellorquin
