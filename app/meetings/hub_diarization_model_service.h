#pragma once

#include "app/library/library_folder.h"
#include "app/meetings/diarization_model_service.h"
#include "app/meetings/speaker_model_catalogue.h"
#include "platform/main_queue.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vellorquin {

struct SpeakerModelState;

// The speaker models fetched from the model hub: each catalogue file is downloaded over one connection at a
// time, checked by size and SHA-256, and gathered in a staging folder beside the model folder, which then
// takes the installed folder's place in one exchange, so that a failed or cancelled reinstall leaves the old
// set in use. The folders are opened through the library folder's check and written relative to what was
// opened: a library folder swapped for a link or another user's folder fails the install or the removal,
// which says why, and nothing is written or removed through it. Construction starts a check of the installed
// folder in the background.
//
// A main-thread object: its tasks run on the main queue, transfers and hashing on background threads. A
// running install keeps the state alive until it ends; reports after the service is gone change nothing.
class HubDiarizationModelService final : public DiarizationModelService {
public:
    static constexpr std::string_view kReadyStatus = "Offline speaker models are verified and ready.";
    static constexpr std::string_view kRemovedStatus = "Offline speaker models removed.";
    static constexpr std::string_view kCancelledStatus = "Speaker model download cancelled.";
    static constexpr std::string_view kUnavailableStatus =
        "Offline speaker models are not available for download in this version of Lumaret.";
    static constexpr std::string_view kSizeFailurePrefix = "Speaker model size verification failed: ";
    static constexpr std::string_view kDigestFailurePrefix = "Speaker model SHA256 verification failed: ";
    static constexpr std::string_view kUnsuccessfulResponse =
        "The speaker model host returned an unsuccessful response.";
    static constexpr std::string_view kDownloadingPrefix = "Downloading speaker models: ";

    // `directory`: the model folder within the library folder ("Models/Diarization"), which an install and a
    // removal take through the library folder's check; the install's staging folder sits beside it.
    HubDiarizationModelService(platform::MainQueue& queue, FolderInLibrary directory,
                               SpeakerModelCatalogue catalogue);
    ~HubDiarizationModelService() override;

    // Checks every catalogue file inside the folder, in catalogue order; throws the first failure. Files the
    // catalogue does not name are ignored; an empty catalogue fails with kUnavailableStatus. Any thread.
    static void verify(const std::filesystem::path& directory, const SpeakerModelCatalogue& catalogue);
    // A regular file (not a link) of the asset's size, else ProviderError kSizeFailurePrefix + path; of the
    // asset's digest, else kDigestFailurePrefix + path. A missing file is the file system's error.
    static void verifyFile(const std::filesystem::path& file, const SpeakerModelAsset& asset);

    const SpeakerModelCatalogue& catalogue() const;

    bool isInstalled() const override;
    bool isAvailable() const override;
    std::filesystem::path directory() const override;
    std::string status() const override;
    double progress() const override;
    bool isDownloading() const override;
    void install() override;
    void remove() override;
    platform::TaskHandle<void> task() const override;
    void setOnChange(std::function<void()> callback) override;

private:
    std::shared_ptr<SpeakerModelState> state_;
};

} // namespace vellorquin
