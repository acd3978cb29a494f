#include "app/core/app_store.h"

namespace vellorquin {

platform::Task<void> AppStore::finishWithoutSpeech(std::optional<platform::Uuid> entryID,
                                                   std::filesystem::path audioPath) {
    // The entries removed, shared, with their places, to put them back.
    std::vector<std::pair<std::size_t, TranscriptHistory::Entry>> removed;
    if (entryID) {
        for (std::size_t index = 0; index < library_.history.size(); ++index) {
            const Transcript& entry = std::as_const(library_).history[index];
            if (entry.id == *entryID && entry.raw.empty())
                removed.emplace_back(index, library_.history.shared(index));
        }
        updateLibrary([&entryID](LibraryState& library) {
            library.history.removeIf(
                [&entryID](const Transcript& entry) { return entry.id == *entryID && entry.raw.empty(); });
        });
    }
    auto saving = persisted(lastSaved_->withHistory(library_.history));
    if (!co_await std::move(saving)) {
        updateLibrary([&removed](LibraryState& library) {
            for (auto& [index, entry] : removed)
                library.history.insert(library.history.begin() + static_cast<std::ptrdiff_t>(
                                                                     std::min(index, library.history.size())),
                                       entry);
        });
        throw AppError("The empty recording could not be cleared from History. Its audio was kept.");
    }
    // The recording went with the save, once nothing referred to it (see persist); one no entry referred
    // to goes now.
    removeManagedAudioIfUnreferenced(audioPath);
    desktop_->clearContext();
    setProvisionalText("");
    setProvisionalWarning(std::nullopt);
    setError(std::nullopt);
    overlay_->hidePanel();
    setStatus(std::string(kReadyStatus));
}

} // namespace vellorquin
