#include "app/core/app_store.h"
#include "app/core/list_change.h"
#include "app/library/vocabulary_csv.h"
#include "platform/error.h"
#include "platform/private_files.h"
#include "platform/task.h"
#include "platform/unicode.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vellorquin {
namespace {

// The whole file as UTF-8 text. Throws platform::Error when it cannot be read or is not UTF-8.
std::string readUtf8File(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw platform::Error("Could not read " + file.string() + ": " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        throw platform::Error("Could not read " + file.string() + ".");
    std::string text = std::move(bytes).str();
    // Decoding replaces every malformed sequence, so only valid UTF-8 survives the round trip unchanged.
    if (platform::unicode::toUtf8(platform::unicode::toUtf16(text)) != text)
        throw platform::Error("Could not read " + file.string() + ": the file is not UTF-8 text.");
    return text;
}

// An imported row with its phrase folded as the merge compares phrases.
struct ImportedEntry {
    VocabularyEntry entry;
    std::string folded;
};

// Reading, decoding and folding a large file takes long: this runs off the main thread. Throws what
// readUtf8File and VocabularyCSV::decode throw.
std::vector<ImportedEntry> readImport(const std::filesystem::path& file) {
    std::vector<VocabularyEntry> decoded = VocabularyCSV::decode(readUtf8File(file));
    std::vector<ImportedEntry> rows;
    rows.reserve(decoded.size());
    for (VocabularyEntry& entry : decoded) {
        std::string folded = platform::unicode::caseFolded(entry.phrase);
        rows.push_back({std::move(entry), std::move(folded)});
    }
    return rows;
}

} // namespace

void AppStore::importVocabulary() {
    if (!vocabularyImportTask_.isDone())
        return;
    platform::OpenFileRequest request;
    request.allowedTypes = {platform::FileType::commaSeparatedText, platform::FileType::plainText};
    const auto file = fileChooser_->chooseFileToOpen(request);
    if (!file)
        return;
    vocabularyImportTask_ =
        platform::spawn(queue_, [this, file = *file] { return runVocabularyImport(file); });
}

platform::Task<void> AppStore::runVocabularyImport(std::filesystem::path file) {
    std::vector<ImportedEntry> rows;
    auto reading = platform::background([file] { return readImport(file); });
    try {
        rows = co_await std::move(reading);
    } catch (const platform::CancellationError&) {
        throw; // the store is going
    } catch (const std::exception& failure) {
        setError(failure.what());
        co_return;
    }

    // What this import changed, for a failed save to take back: the entries it added, and the entries it
    // updated as they were and as they became.
    std::unordered_set<platform::Uuid> addedIDs;
    std::vector<std::pair<VocabularyEntry, VocabularyEntry>> edited;
    updateLibrary([&](LibraryState& library) {
        std::vector<VocabularyEntry>& vocabulary = library.vocabulary;
        const std::size_t existing = vocabulary.size();
        // A row updates the first entry whose phrase is equal ignoring case, or is added after the others.
        std::unordered_map<std::string, std::size_t> firstWithPhrase;
        firstWithPhrase.reserve(existing + rows.size());
        for (std::size_t index = 0; index < existing; ++index)
            firstWithPhrase.try_emplace(platform::unicode::caseFolded(vocabulary[index].phrase), index);
        std::vector<std::optional<VocabularyEntry>> was(existing);
        for (ImportedEntry& row : rows) {
            const auto [found, isNew] = firstWithPhrase.try_emplace(std::move(row.folded), vocabulary.size());
            if (isNew) {
                addedIDs.insert(row.entry.id);
                vocabulary.push_back(std::move(row.entry));
                continue;
            }
            const std::size_t index = found->second;
            if (index < existing && !was[index])
                was[index] = vocabulary[index];
            vocabulary[index].replacement = std::move(row.entry.replacement);
        }
        for (std::size_t index = 0; index < existing; ++index) {
            if (was[index] && !(*was[index] == vocabulary[index]))
                edited.emplace_back(std::move(*was[index]), vocabulary[index]);
        }
    });
    const std::size_t added = addedIDs.size();
    // A save that fails takes back this import alone: what was added or edited meanwhile stays.
    const auto restore = [imported = ListChange<VocabularyEntry>(std::move(addedIDs), std::move(edited))](
                             LibraryState& library) { imported.undo(library.vocabulary); };
    const auto ended = [this, restore, count = rows.size(), added, said = status_](bool saved) {
        if (!saved)
            return undoUnsaved(restore);
        refreshLocalWhisperWarmth(false);
        setStatusAfterSave(said, "Imported " + std::to_string(count) + " vocabulary entries · " +
                                     std::to_string(added) + " new");
    };
    if (!persist(library_, ended)) {
        updateLibrary(restore);
        co_return;
    }
    // On its way to the disk before the pages hear of the merge: however long they take to follow it, a quit
    // meanwhile keeps the import.
    writer_->handOverNow();
}

void AppStore::exportVocabulary() {
    platform::SaveFileRequest request;
    request.allowedTypes = {platform::FileType::commaSeparatedText};
    request.proposedName = "Lumaret-vocabulary.csv";
    const auto file = fileChooser_->chooseFileToSave(request);
    if (!file)
        return;
    try {
        platform::private_files::writeAtomically(*file, VocabularyCSV::encode(library_.vocabulary));
    } catch (const std::exception& failure) {
        setError(failure.what());
    }
}

} // namespace vellorquin
