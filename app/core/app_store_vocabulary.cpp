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

// An import ready to merge: its rows, and where each goes in the vocabulary whose phrases it was planned
// against.
struct PlannedImport {
    std::vector<ImportedEntry> rows;
    std::vector<std::string> phrases; // the vocabulary's, in order, when the plan was made
    // Per row, the entry it updates: the first whose phrase is equal ignoring case; or, for a phrase not seen
    // before, the index it is added at after the others (a later row of that phrase updates it).
    std::vector<std::size_t> destinations;
};

// Folding every phrase of a large vocabulary takes long: this runs off the main thread.
void plan(PlannedImport& import) {
    std::unordered_map<std::string, std::size_t> firstWithPhrase;
    firstWithPhrase.reserve(import.phrases.size() + import.rows.size());
    for (std::size_t index = 0; index < import.phrases.size(); ++index)
        firstWithPhrase.try_emplace(platform::unicode::caseFolded(import.phrases[index]), index);
    import.destinations.clear();
    import.destinations.reserve(import.rows.size());
    // Counted apart from the phrases: two entries of the vocabulary may already share one.
    std::size_t added = 0;
    for (const ImportedEntry& row : import.rows) {
        const auto [found, isNew] = firstWithPhrase.try_emplace(row.folded, import.phrases.size() + added);
        added += isNew ? 1 : 0;
        import.destinations.push_back(found->second);
    }
}

// Reading, decoding and folding a large file takes long: this runs off the main thread. Throws what
// readUtf8File and VocabularyCSV::decode throw.
PlannedImport readImport(const std::filesystem::path& file, std::vector<std::string> phrases) {
    std::vector<VocabularyEntry> decoded = VocabularyCSV::decode(readUtf8File(file));
    PlannedImport import;
    import.rows.reserve(decoded.size());
    for (VocabularyEntry& entry : decoded) {
        std::string folded = platform::unicode::caseFolded(entry.phrase);
        import.rows.push_back({std::move(entry), std::move(folded)});
    }
    import.phrases = std::move(phrases);
    plan(import);
    return import;
}

std::vector<std::string> phrasesOf(const std::vector<VocabularyEntry>& vocabulary) {
    std::vector<std::string> phrases;
    phrases.reserve(vocabulary.size());
    for (const VocabularyEntry& entry : vocabulary)
        phrases.push_back(entry.phrase);
    return phrases;
}

bool samePhrases(const std::vector<VocabularyEntry>& vocabulary, const std::vector<std::string>& phrases) {
    if (vocabulary.size() != phrases.size())
        return false;
    for (std::size_t index = 0; index < phrases.size(); ++index)
        if (vocabulary[index].phrase != phrases[index])
            return false;
    return true;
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
    // The merge on the main thread only follows a plan made off it, against the vocabulary as it was then.
    PlannedImport import;
    auto reading = platform::background([file, phrases = phrasesOf(library_.vocabulary)]() mutable {
        return readImport(file, std::move(phrases));
    });
    try {
        import = co_await std::move(reading);
    } catch (const platform::CancellationError&) {
        throw; // the store is going
    } catch (const std::exception& failure) {
        setError(failure.what());
        co_return;
    }
    // Entries added, removed or renamed meanwhile move the places the plan counted on: it is made again
    // against them, on the main thread once it has been outrun twice, so that the import ends.
    for (int planned = 1; !samePhrases(library_.vocabulary, import.phrases); ++planned) {
        import.phrases = phrasesOf(library_.vocabulary);
        if (planned > 2) {
            plan(import);
            break;
        }
        auto planning = platform::background([again = std::move(import)]() mutable {
            plan(again);
            return std::move(again);
        });
        import = co_await std::move(planning);
    }

    // What this import changed, for a failed save to take back: the entries it added, and the entries it
    // updated as they were and as they became.
    std::unordered_set<platform::Uuid> addedIDs;
    std::vector<std::pair<VocabularyEntry, VocabularyEntry>> edited;
    updateLibrary([&](LibraryState& library) {
        std::vector<VocabularyEntry>& vocabulary = library.vocabulary;
        const std::size_t existing = vocabulary.size();
        std::vector<std::optional<VocabularyEntry>> was(existing);
        for (std::size_t row = 0; row < import.rows.size(); ++row) {
            VocabularyEntry& entry = import.rows[row].entry;
            const std::size_t index = import.destinations[row];
            if (index == vocabulary.size()) {
                addedIDs.insert(entry.id);
                vocabulary.push_back(std::move(entry));
                continue;
            }
            if (index < existing && !was[index])
                was[index] = vocabulary[index];
            vocabulary[index].replacement = std::move(entry.replacement);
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
    const auto ended = [this, restore, count = import.rows.size(), added, said = status_](bool saved) {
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
