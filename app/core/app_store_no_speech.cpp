#include "app/core/app_store.h"

namespace vellorquin {

void AppStore::finishWithoutSpeech(const std::optional<platform::Uuid>& entryID,
                                   const std::filesystem::path& audioPath) {
    const std::vector<Transcript> before = library_.history;
    if (entryID) {
        updateLibrary([&entryID](LibraryState& library) {
            std::erase_if(library.history, [&entryID](const Transcript& entry) {
                return entry.id == *entryID && entry.raw.empty();
            });
        });
    }
    if (!persistHistory()) {
        updateLibrary([&before](LibraryState& library) { library.history = before; });
        throw AppError("The empty recording could not be cleared from History. Its audio was kept.");
    }
    removeManagedAudioIfUnreferenced(audioPath);
    desktop_->clearContext();
    setProvisionalText("");
    setProvisionalWarning(std::nullopt);
    setError(std::nullopt);
    overlay_->hidePanel();
    setStatus(std::string(kReadyStatus));
}

} // namespace vellorquin
