#include "app/core/app_store.h"
#include "app/core/list_change.h"
#include "app/library/vocabulary_csv.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/private_files.h"
#include "platform/task.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace vellorquin {
namespace {

// The whole file as UTF-8 text. Throws platform::Error when it cannot be read, is not a regular file (a FIFO
// would hold the read until another program writes to it) or is not UTF-8.
std::string readUtf8File(const std::filesystem::path& file) {
    platform::OpenedFile opened = platform::openRegularFile(file);
    std::string text;
    if (platform::readToEnd(opened.descriptor.get(), text, static_cast<std::size_t>(opened.size),
                            std::numeric_limits<std::size_t>::max()) != platform::ReadToEnd::read)
        throw platform::Error("Could not read " + file.string() + ": " + std::strerror(errno));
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

// An import merged into a vocabulary it began from, and what it changed there, for a failed save to take
// back: the entries it added, and the entries it updated as they were and as they became.
struct MergedImport {
    Vocabulary vocabulary;
    std::vector<platform::Uuid> addedIDs; // sorted
    std::vector<std::pair<VocabularyEntry, VocabularyEntry>> edited;
};

// A row updates the first entry whose phrase is equal ignoring case, or is added after the others. Folding
// the phrases of a long vocabulary and copying it take long: this runs off the main thread.
MergedImport merged(const Vocabulary& base, const std::vector<ImportedEntry>& rows) {
    MergedImport merge;
    std::vector<VocabularyEntry> vocabulary;
    vocabulary.reserve(base.size() + rows.size());
    vocabulary.assign(base.begin(), base.end());
    std::unordered_map<std::string, std::size_t> firstWithPhrase;
    firstWithPhrase.reserve(base.size() + rows.size());
    for (std::size_t index = 0; index < base.size(); ++index)
        firstWithPhrase.try_emplace(platform::unicode::caseFolded(base[index].phrase), index);
    for (const ImportedEntry& row : rows) {
        const auto [found, isNew] = firstWithPhrase.try_emplace(row.folded, vocabulary.size());
        if (isNew) {
            merge.addedIDs.push_back(row.entry.id);
            vocabulary.push_back(row.entry);
        } else {
            vocabulary[found->second].replacement = row.entry.replacement;
        }
    }
    for (std::size_t index = 0; index < base.size(); ++index) {
        if (!(base[index] == vocabulary[index]))
            merge.edited.emplace_back(base[index], vocabulary[index]);
    }
    std::ranges::sort(merge.addedIDs); // as the record of the change keeps them
    merge.vocabulary = std::move(vocabulary);
    return merge;
}

} // namespace

std::shared_ptr<const Vocabulary> AppStore::sharedVocabulary() const {
    // Alike by their shared runs, without a look at the entries, when a change was saved as it was made.
    if (lastSaved_->vocabulary == library_.vocabulary)
        return std::shared_ptr<const Vocabulary>(lastSaved_, &lastSaved_->vocabulary);
    return std::make_shared<const Vocabulary>(library_.vocabulary);
}

VocabularyEntry AppStore::editedVocabularyEntry(VocabularyEntry entry) const {
    if (const auto draft = vocabularyDrafts_.find(entry.id); draft != vocabularyDrafts_.end()) {
        if (draft->second.phrase)
            entry.phrase = *draft->second.phrase;
        if (draft->second.replacement)
            entry.replacement = *draft->second.replacement;
    }
    return entry;
}

void AppStore::editVocabularyEntry(const platform::Uuid& id, std::optional<std::string> phrase,
                                   std::optional<std::string> replacement) {
    VocabularyDraft& draft = vocabularyDrafts_[id];
    if (phrase)
        draft.phrase = std::move(phrase);
    if (replacement)
        draft.replacement = std::move(replacement);
}

void AppStore::saveVocabularyEntry(std::size_t row, const platform::Uuid& id) {
    if (const auto draft = vocabularyDrafts_.find(id); draft != vocabularyDrafts_.end()) {
        const VocabularyDraft typed = std::move(draft->second);
        vocabularyDrafts_.erase(draft);
        updateLibrary([&](LibraryState& library) {
            Vocabulary& entries = library.vocabulary;
            std::size_t at = row;
            if (at >= entries.size() || entries[at].id != id) {
                const auto found = std::ranges::find(entries, id, &VocabularyEntry::id);
                if (found == entries.end())
                    return; // removed meanwhile from elsewhere
                at = found.index();
            }
            entries.edit(at, [&typed](VocabularyEntry& entry) {
                if (typed.phrase)
                    entry.phrase = *typed.phrase;
                if (typed.replacement)
                    entry.replacement = *typed.replacement;
            });
        });
    }
    saveLibrary();
}

bool AppStore::hasVocabularyEdits() const {
    if (vocabularyDrafts_.empty())
        return false;
    const auto differs = [](const std::optional<std::string>& typed, const std::string& stored) {
        return typed && *typed != stored;
    };
    for (const VocabularyEntry& entry : library_.vocabulary) {
        const auto draft = vocabularyDrafts_.find(entry.id);
        if (draft != vocabularyDrafts_.end() && (differs(draft->second.phrase, entry.phrase) ||
                                                 differs(draft->second.replacement, entry.replacement)))
            return true;
    }
    return false;
}

void AppStore::importVocabulary() {
    platform::OpenFileRequest request;
    request.allowedTypes = {platform::FileType::commaSeparatedText, platform::FileType::plainText};
    const auto file = fileChooser_->chooseFileToOpen(request);
    if (!file)
        return;
    // An import still under way, perhaps waiting for ever on a file system that stopped answering, never
    // keeps the user from importing: the file chosen now is imported instead, and the earlier import ends
    // without a change once its read returns.
    vocabularyImportTask_.cancel();
    vocabularyImportTask_ =
        platform::spawn(queue_, [this, file = *file] { return runVocabularyImport(file); });
}

platform::Task<void> AppStore::runVocabularyImport(std::filesystem::path file) {
    // The main thread only takes the merged vocabulary in: the file is read and merged into the vocabulary
    // as it is now beside it, and merged again when the vocabulary changed meanwhile, here once that has
    // happened twice, so that the import ends.
    Vocabulary base = library_.vocabulary; // a copy of its runs: the merge reads them on another thread
    std::vector<ImportedEntry> rows;
    MergedImport merge;
    auto reading = platform::background([file, base] {
        std::vector<ImportedEntry> read = readImport(file);
        MergedImport readMerge = merged(base, read);
        return std::pair(std::move(read), std::move(readMerge));
    });
    try {
        std::tie(rows, merge) = co_await std::move(reading);
    } catch (const platform::CancellationError&) {
        throw; // the store is going
    } catch (const std::exception& failure) {
        // The status line says so where the user looks, not only the error log.
        setError(failure.what());
        setStatus(std::string(kVocabularyImportFailedStatus) + failure.what());
        co_return;
    }
    for (int attempt = 1; library_.vocabulary != base; ++attempt) {
        base = library_.vocabulary;
        if (attempt > 2) {
            merge = merged(base, rows);
            break;
        }
        auto merging = platform::background([base, &rows] { return merged(base, rows); });
        merge = co_await std::move(merging);
    }
    Vocabulary replaced;
    updateLibrary([&](LibraryState& library) {
        replaced = std::exchange(library.vocabulary, std::move(merge.vocabulary));
    });

    const std::size_t added = merge.addedIDs.size();
    // A save that fails takes back this import alone: what was added or edited meanwhile stays.
    // Shared, not copied with each use: it may hold as many entries as the vocabulary.
    const auto imported = std::make_shared<const ListChange<VocabularyEntry>>(std::move(merge.addedIDs),
                                                                              std::move(merge.edited));
    const auto restore = [imported](LibraryState& library) { imported->undo(library.vocabulary); };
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
    // Freeing the vocabulary it replaced, and the rows read, takes long too.
    auto freeing = platform::background([dropped = std::move(replaced), read = std::move(rows)]() mutable {
        dropped.clear();
        std::vector<ImportedEntry>().swap(read);
    });
    co_await std::move(freeing);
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
