#include "app/core/app_store.h"
#include "app/transcription/transcription_service.h"

#include <utility>

namespace vellorquin {

void AppStore::modelDownloadsChanged() {
    objectWillChange();
    if (const auto& active = modelDownloads_->activeModelID()) {
        downloadingModel_ = *active;
        return;
    }
    if (!downloadingModel_)
        return;
    const std::string finished = *std::exchange(downloadingModel_, std::nullopt);
    const auto installed = modelDownloads_->installed().find(finished);
    // A fresh install has no usable model yet: the first one downloaded becomes the model of the local route,
    // so that the next dictation uses it. A usable choice is never replaced.
    if (installed == modelDownloads_->installed().end() ||
        TranscriptionService::isUsableModel(library_.settings.localModel))
        return;
    // Saved as a side change: the user's other edits stay unsaved, as they were.
    const std::string path = installed->second.string();
    updateLibrary([&](LibraryState& library) { library.settings.localModel = path; });
    LibraryState document = latestSavedLibrary();
    document.settings.localModel = path;
    if (persist(document))
        refreshLocalWhisperWarmth(false);
}

} // namespace vellorquin
