#include "app/core/app_store.h"

#include <algorithm>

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
    auto saving = savedOrKept(lastSaved_->withHistory(library_.history));
    const SaveOutcome outcome = co_await std::move(saving);
    if (outcome == SaveOutcome::failed) {
        // Put back everywhere at once, so that no later start removes the audio said to be kept.
        undoUnsaved([&removed](LibraryState& library) {
            for (auto& [index, entry] : removed)
                if (std::ranges::none_of(library.history,
                                         [&entry](const Transcript& kept) { return kept.id == entry->id; }))
                    library.history.insert(library.history.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                         index, library.history.size())),
                                           entry);
        });
        throw AppError("The empty recording could not be cleared from History. Its audio was kept.");
    }
    // The recording went with the save, once nothing referred to it (see persist); one no entry referred
    // to goes now. (Kept to be saved again, it goes with that save.)
    if (outcome == SaveOutcome::saved)
        removeManagedAudioIfUnreferenced(audioPath);
    desktop_->clearContext();
    setProvisionalText("");
    setProvisionalWarning(std::nullopt);
    setError(std::nullopt);
    overlay_->hidePanel();
    // A clearing kept to be saved again lands with that save; the status says that it waits.
    if (outcome == SaveOutcome::saved)
        setStatus(std::string(kReadyStatus));
}

} // namespace vellorquin
