#pragma once

#include "app/library/library_folder.h"
#include "app/sync/configuration_sync_service.h"
#include "app/sync/shared_folder_files.h"
#include "platform/main_queue.h"
#include "platform/repeating_timer.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellorquin {

// Configuration sync through a folder that a sync client replicates between computers. The folder holds the
// current snapshot, a revision copy of every publish, the previous copies that publishes replaced and the
// conflict copies of configurations that could not be published; nothing in it is ever removed. Publishing
// never replaces a shared file that this process has not reviewed. Automatic sync polls every 2 seconds
// against a baseline kept per folder in the state folder. Main thread only.
class SharedFolderConfigurationSync final : public ConfigurationSyncService {
public:
    static constexpr std::string_view kFilename = "Vellorquin-configuration.json";
    static constexpr std::size_t kSizeLimit = 5'000'000;
    static constexpr std::string_view kRunning = "Automatic configuration sync is on";
    static constexpr std::string_view kWaiting = "Automatic sync is waiting: "; // and why

    // `stateDirectory`: the folder of the baselines within the library folder, taken through the library
    // folder's check at each read and write of a baseline.
    SharedFolderConfigurationSync(
        platform::MainQueue& queue, FolderInLibrary stateDirectory,
        std::shared_ptr<SharedFolderFiles> files = std::make_shared<SharedFolderFiles>());
    ~SharedFolderConfigurationSync() override;
    SharedFolderConfigurationSync(const SharedFolderConfigurationSync&) = delete;
    SharedFolderConfigurationSync& operator=(const SharedFolderConfigurationSync&) = delete;

    std::optional<Snapshot> inspect(const std::filesystem::path& folder) override;
    LibraryState pull(const std::filesystem::path& folder) override;
    PushResult push(const LibraryState& library, const std::filesystem::path& folder) override;

    void startAutomatic(const std::filesystem::path& folder, InitialChoice initialChoice,
                        LocalState localState, ApplyRemote applyRemote, StatusCallback onStatus) override;
    void stopAutomatic() override;
    bool automaticRunning() const override { return automaticRunning_; }
    // One step of automatic sync; failures become status texts.
    void pollAutomatic();

    // The writer of every document of the service: pretty-printed, keys sorted.
    static std::string encoded(const platform::Json& value);
    // SHA-256 of the bytes in lower-case hexadecimal.
    static std::string digest(std::string_view bytes);
    // Parses and verifies snapshot bytes: format 1 or 2, some modes, the configuration hash when present.
    Snapshot decode(std::string_view bytes);
    // The digest of the canonical encoding of the library's portable configuration.
    std::string configurationHash(const LibraryState& library);
    // Where the baseline of a shared folder is kept.
    std::filesystem::path baselineFile(const std::filesystem::path& folder) const;
    std::optional<Baseline> loadBaseline(const std::filesystem::path& folder);

private:
    struct AutomaticSession {
        std::filesystem::path folder;
        Baseline baseline;
        LocalState localState;
        ApplyRemote applyRemote;
        StatusCallback onStatus;
    };

    Snapshot makeSnapshot(const LibraryState& library, std::optional<platform::Uuid> parent);
    std::string snapshotData(const Snapshot& snapshot);
    std::string boundedData(const std::filesystem::path& file);
    std::filesystem::path saveConflict(const LibraryState& library, const std::filesystem::path& folder);
    // The state folder, made when `create`; none when it is not there.
    std::optional<platform::FileDescriptor> openStateFolder(bool create) const;
    void saveBaseline(const Baseline& baseline, const std::filesystem::path& folder);
    Baseline currentBaseline(const std::filesystem::path& folder, const LibraryState& local);
    bool isDescendant(const Snapshot& snapshot, const platform::Uuid& revision,
                      const std::filesystem::path& folder);
    void status(const std::string& text);
    // After a poll that found nothing to do: a wait that was reported is over, and the status says so.
    void resumed();
    void pauseForConflict(const LibraryState& library, const AutomaticSession& session);

    platform::MainQueue& queue_;
    std::shared_ptr<SharedFolderFiles> files_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0); // the timer holds it weakly
    // Per shared file: the digest of its bytes as this process last read or wrote them, or "missing".
    std::map<std::string, std::string> observed_;
    FolderInLibrary stateDirectory_;
    std::optional<AutomaticSession> automatic_;
    // The session's baseline has moved on without being written (the state folder refused it): the poll
    // writes it again until it lands.
    bool baselineUnsaved_ = false;
    platform::RepeatingTimer timer_;
    std::optional<std::string> lastStatus_;
    bool automaticRunning_ = false;
    // The configuration hash of the library last hashed: a poll that finds the same saved library again does
    // not encode it again.
    std::optional<std::pair<LibraryState, std::string>> lastHashed_;
};

} // namespace vellorquin
