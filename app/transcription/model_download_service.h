#pragma once

#include "app/transcription/local_model_descriptor.h"
#include "app/transcription/whisper_model_hub.h"
#include "platform/main_queue.h"
#include "platform/task.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vellorquin {

struct ModelDownloadState;

// Downloads the catalogue's whisper.cpp models, one at a time, into the models folder, installs a file only
// after it matched the published byte count and SHA-256 (mode 0600 in a 0700 folder), and re-verifies the
// models already there in the background. An install and a removal take the folder that holds the models
// folder (the default library folder) through the library folder's check (see FolderInLibrary): a link or
// another user's folder in its place fails them (an install says it in the status, a removal throws it), and
// nothing is written or removed through it. Its published state is for the Models settings page.
//
// A main-thread object: every method is called on the main queue and its tasks run there; the transfer,
// the hashing and the installation run on background threads. A download that has started keeps the
// service's state alive until it ends; verification passes and progress reports end without effect once the
// service is gone.
class ModelDownloadService {
public:
    static constexpr std::string_view kIdleStatus = "Choose a model to download.";
    static constexpr std::string_view kVerifyingStatus = "Verifying SHA256…";
    static constexpr std::string_view kCancelledStatus = "Download cancelled.";
    static constexpr std::string_view kUnsuccessfulResponse =
        "The model host returned an unsuccessful response.";
    static constexpr std::string_view kSizeMismatch =
        "The downloaded model size does not match the publisher's metadata.";
    static constexpr std::string_view kChecksumMismatch =
        "The downloaded model failed SHA256 verification. Please retry.";
    static constexpr std::string_view kStalled =
        "The download stalled: less than 1 MiB arrived in 2 minutes. Check your connection and try again.";
    static constexpr std::size_t kHashBlockBytes = 1 << 20;
    // A transfer that moves fewer bytes than this in one window of the main queue's clock is stopped as
    // stalled (the engine's downloads use the same rule), so that a connection that trickles ends by itself.
    static constexpr std::chrono::seconds kStallWindow{120};
    static constexpr std::int64_t kStallBytes = 1 << 20;

    // How the last download failed: the model's id and the status it ended with.
    struct Failure {
        std::string modelID;
        std::string message;

        friend bool operator==(const Failure&, const Failure&) = default;
    };

    // The models folder when none is given: "Vellorquin/Models" in the user's data folder, whatever library
    // folder the application uses.
    static std::filesystem::path defaultDirectory();

    // Starts the first verification pass; creates no folder.
    explicit ModelDownloadService(platform::MainQueue& queue,
                                  std::optional<std::filesystem::path> directory = std::nullopt,
                                  WhisperModelHub hub = WhisperModelHub::defaults());
    // Cancels nothing; the change callback is not called any more.
    virtual ~ModelDownloadService();
    ModelDownloadService(const ModelDownloadService&) = delete;
    ModelDownloadService& operator=(const ModelDownloadService&) = delete;

    const std::filesystem::path& directory() const;
    // The models offered, in the order the settings list them: the hub's catalogue.
    const std::vector<LocalModelDescriptor>& catalog() const;
    // Fraction of the current or last download, 0 to 1; 1 only once a model is installed.
    double progress() const;
    // The id of the model being downloaded; empty when idle.
    const std::optional<std::string>& activeModelID() const;
    const std::string& status() const;
    // The failure of the last download that ended without installing its model; none after a success or a
    // cancellation, and cleared when the next download starts.
    const std::optional<Failure>& failure() const;
    // Models in the folder that passed verification, or that a download of this run installed, by id.
    const std::map<std::string, std::filesystem::path>& installed() const;
    bool isChecking() const;
    // The running download and verification pass (empty handles when none). Cancelling the download's
    // handle stops it at its next step and ends with "Download cancelled.".
    platform::TaskHandle<void> task() const;
    platform::TaskHandle<void> verificationTask() const;

    // Called on the main queue after every change of the published state above.
    void setOnChange(std::function<void()> callback);

    // Starts downloading a catalogue model in the background. Does nothing while another download runs or
    // when the descriptor is not exactly a catalogue row. Failures end in status(), never here.
    void download(const LocalModelDescriptor& model);

    // Deletes an installed catalogue model and drops it from installed(). Does nothing for the model being
    // downloaded or a descriptor that is not a catalogue row. Throws the file system's error when the file
    // cannot be deleted, leaving installed() as it was.
    void remove(const LocalModelDescriptor& model);

    // Cancels a running verification pass and starts a new one; returns at once. Only the last pass
    // publishes.
    void refresh();

    // Checks one file against a descriptor: its size (the link itself when the path is a link), then its
    // SHA-256 read 1 MiB at a time. Throws the file system's error when the file cannot be examined or read,
    // ProviderError kSizeMismatch or kChecksumMismatch, and platform::CancellationError when `stop` is
    // requested. Blocking; any thread.
    static void verifyFile(const std::filesystem::path& file, const LocalModelDescriptor& model,
                           std::stop_token stop = {});

private:
    std::shared_ptr<ModelDownloadState> state_;
};

} // namespace vellorquin
