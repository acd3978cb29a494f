#pragma once

#include "platform/task.h"

#include <filesystem>
#include <functional>
#include <string>

namespace vellorquin {

// Installation of the speaker models in "Models/Diarization" of the library folder. Construction downloads
// nothing; the store keeps the one instance for the pages, which show its published state and call it.
//
// A main-thread object: every member is called on the main queue, and the change callback runs there after
// every change of the published state (status, progress, isDownloading, isInstalled).
class DiarizationModelService {
public:
    virtual ~DiarizationModelService() = default;

    // True when the speaker models are installed and verified.
    virtual bool isInstalled() const = 0;
    // True when this build names speaker models to download; without any, install() only says so.
    virtual bool isAvailable() const = 0;
    // The folder of the speaker models.
    virtual std::filesystem::path directory() const = 0;

    // One line for the interface.
    virtual std::string status() const = 0;
    // Fraction of the install's bytes fetched, 0 to 1.
    virtual double progress() const = 0;
    // True while an install runs.
    virtual bool isDownloading() const = 0;
    // The running check or install; an empty handle when idle. Cancelling it stops an install.
    virtual platform::TaskHandle<void> task() const = 0;

    // Starts an install in the background and returns at once; does nothing while one runs. Failures and
    // cancellation end in status(), never here.
    virtual void install() = 0;
    // Deletes the installed models; does nothing while an install runs. Throws the failure to delete.
    virtual void remove() = 0;

    virtual void setOnChange(std::function<void()> callback) = 0;
};

} // namespace vellorquin
