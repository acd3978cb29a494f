#include "testing/doubles/fake_diarization_models.h"

#include "app/library/app_error.h"

#include <chrono>

namespace vellorquin::doubles {

FakeDiarizationModels::FakeDiarizationModels(std::filesystem::path directory, platform::MainQueue& queue)
    : folder(std::move(directory)), queue_(queue) {}

void FakeDiarizationModels::install() {
    if (downloading)
        return;
    ++installs;
    if (refusal) {
        statusText = *refusal;
        changed();
        return;
    }
    downloading = true;
    fraction = 0;
    statusText = kDownloadingStatus;
    ending_.reset();
    installTask =
        platform::spawn(queue_, [this, alive = std::weak_ptr<int>(alive_)]() -> platform::Task<void> {
            try {
                // Waits for the test: finishInstall() and failInstall() cancel the wait after naming the
                // ending.
                co_await platform::sleepFor(std::chrono::hours(24 * 365));
            } catch (const platform::CancellationError&) {
            }
            if (!alive.expired())
                end();
        });
    changed();
}

void FakeDiarizationModels::end() {
    if (!ending_)
        statusText = kCancelledStatus;
    else if (ending_->empty()) {
        installed = true;
        fraction = 1;
        statusText = kReadyStatus;
    } else
        statusText = *ending_;
    downloading = false;
    installTask = {};
    changed();
}

void FakeDiarizationModels::remove() {
    if (downloading)
        return;
    if (removeFailure)
        throw AppError(*removeFailure);
    ++removals;
    installed = false;
    statusText = kInitialStatus;
    changed();
}

void FakeDiarizationModels::reportProgress(double value) {
    fraction = value;
    changed();
}

void FakeDiarizationModels::finishInstall() {
    ending_ = std::string();
    installTask.cancel();
}

void FakeDiarizationModels::failInstall(std::string message) {
    ending_ = std::move(message);
    installTask.cancel();
}

} // namespace vellorquin::doubles
