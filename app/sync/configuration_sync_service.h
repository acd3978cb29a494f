#pragma once

#include "app/library/library_state.h"
#include "platform/date.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vellorquin {

// Exchanges configuration snapshots through a shared folder, by hand or automatically. Constructed over the
// "SyncState" folder of the library folder, where it keeps one baseline per shared folder. Main thread only.
class ConfigurationSyncService {
public:
    // How automatic sync establishes its first baseline.
    enum class InitialChoice { thisMac, shared, resume };

    // The shared folder's current snapshot, as far as the store reads it.
    struct Snapshot {
        platform::Date savedAt;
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
    // The shared configuration; records the folder's baseline. Throws a message error.
    virtual LibraryState pull(const std::filesystem::path& folder) = 0;
    // Throws a message error.
    virtual PushResult push(const LibraryState& library, const std::filesystem::path& folder) = 0;
    // The shared configuration with this computer's history, device settings and local model overrides.
    virtual LibraryState mergingShared(const LibraryState& shared, const LibraryState& local) const = 0;

    // Starts automatic two-way sync. Throws a message error when it cannot start.
    virtual void startAutomatic(const std::filesystem::path& folder, InitialChoice initialChoice,
                                LocalState localState, ApplyRemote applyRemote, StatusCallback onStatus) = 0;
    virtual void stopAutomatic() = 0;
    virtual bool automaticRunning() const = 0;
};

} // namespace vellorquin
