#include "app/core/app_store.h"
#include "app/transcription/model_download_service.h"
#include "app/transcription/transcription_service.h"

#include <algorithm>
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
    // A failed download goes to the Errors page too: the status line on the Models page is easy to miss.
    if (const auto& failure = modelDownloads_->failure(); failure && failure->modelID == finished) {
        const auto& catalog = modelDownloads_->catalog();
        const auto model = std::ranges::find(catalog, finished, &LocalModelDescriptor::id);
        setError("Could not download " + (model == catalog.end() ? finished : model->name) + ". " +
                 failure->message);
    }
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
