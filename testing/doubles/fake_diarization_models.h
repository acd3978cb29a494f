#pragma once

#include "app/meetings/diarization_model_service.h"
#include "platform/main_queue.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellorquin::doubles {

// The speaker models as a test scripts them. install() runs a task that waits until the test ends it with
// finishInstall() or fails it with failInstall(); cancelling the task ends it with kCancelledStatus. A test
// may make install() refuse as a system without speaker labels does (`refusal`), and make remove() fail.
class FakeDiarizationModels final : public DiarizationModelService {
public:
    static constexpr const char* kInitialStatus = "Download offline speaker models (22 MB).";
    static constexpr const char* kReadyStatus = "Offline speaker models are verified and ready.";
    static constexpr const char* kCancelledStatus = "Speaker model download cancelled.";
    static constexpr const char* kDownloadingStatus = "Downloading Segmentation.mlmodelc/weights/weight.bin…";

    FakeDiarizationModels(std::filesystem::path directory, platform::MainQueue& queue);

    bool isInstalled() const override { return installed; }
    bool isAvailable() const override { return available; }
    std::filesystem::path directory() const override { return folder; }
    std::string status() const override { return statusText; }
    double progress() const override { return fraction; }
    bool isDownloading() const override { return downloading; }
    platform::TaskHandle<void> task() const override { return installTask; }
    void install() override;
    void remove() override;
    void setOnChange(std::function<void()> callback) override { onChange = std::move(callback); }

    // The running install reports a fraction, ends installed, or ends with a failure message.
    void reportProgress(double value);
    void finishInstall();
    void failInstall(std::string message);

    std::filesystem::path folder;
    bool installed = false;
    bool available = true;
    std::string statusText = kInitialStatus;
    double fraction = 0;
    bool downloading = false;
    platform::TaskHandle<void> installTask;
    std::optional<std::string> refusal;       // install() only shows this status
    std::optional<std::string> removeFailure; // remove() throws this message
    int installs = 0;
    int removals = 0;

private:
    void changed() const {
        if (onChange)
            onChange();
    }
    void end();

    platform::MainQueue& queue_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // the install task holds it weakly
    std::function<void()> onChange;
    std::optional<std::string> ending_; // how the waiting install ends: empty text for installed
};

} // namespace vellorquin::doubles
