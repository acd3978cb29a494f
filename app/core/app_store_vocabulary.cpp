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
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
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
    // Checked in place: a round trip through UTF-16 took over a second of a million rows' import.
    if (!platform::unicode::isValidUtf8(text))
        throw platform::Error("Could not read " + file.string() + ": the file is not UTF-8 text.");
    return text;
}

// How far a long piece of work has come, told by the thread that does it as it goes, in whole percents. The
// work is made of steps in order, `Step` their enumeration, each with where it begins and its share of the
// whole in `steps`.
template <class Step> class Progress {
public:
    Progress(std::span<const std::pair<int, int>> steps, std::function<void(int percent)> show)
        : steps_(steps), show_(std::move(show)) {}

    // `done` of the step's `total` is done.
    void at(Step step, std::size_t done, std::size_t total) {
        const auto& [from, share] = steps_[static_cast<std::size_t>(step)];
        const double part =
            total == 0 ? 1.0 : static_cast<double>(std::min(done, total)) / static_cast<double>(total);
        const int percent = from + static_cast<int>(part * share);
        if (percent > shown_)
            show_(shown_ = percent);
    }

private:
    std::span<const std::pair<int, int>> steps_;
    std::function<void(int)> show_;
    int shown_ = 0;
};

// The steps of an import, each with the share of the whole that it takes of an import of a million new rows
// (bench/vocabulary_import_bench.cpp); the save that follows the merge keeps the last percent until it ends.
enum class ImportStep { read, rows, entries, fold, merge };
constexpr std::pair<int, int> kImportSteps[] = {{0, 2}, {2, 22}, {24, 48}, {72, 10}, {82, 16}};
using ImportProgress = Progress<ImportStep>;

// An export writes its file as it encodes it; the flush and the move into place keep the last percent.
enum class ExportStep { write };
constexpr std::pair<int, int> kExportSteps[] = {{0, 99}};
// The bytes of the file encoded and written at a time, between two looks at the export's cancellation.
constexpr std::size_t kExportPieceBytes = 1 << 20;

// How many rows of a loop go between two reports of its progress.
constexpr std::size_t kRowsReported = 4096;

// An imported row with its phrase folded as the merge compares phrases.
struct ImportedEntry {
    VocabularyEntry entry;
    std::string folded;
};

// Reading, decoding and folding a large file takes long: this runs off the main thread, telling `progress`.
// Throws what readUtf8File and VocabularyCSV::decode throw.
std::vector<ImportedEntry> readImport(const std::filesystem::path& file, ImportProgress& progress) {
    using Step = ImportStep;
    const std::string text = readUtf8File(file);
    progress.at(Step::read, 1, 1);
    std::vector<VocabularyEntry> decoded =
        VocabularyCSV::decode(text, [&progress](const VocabularyCSV::DecodeProgress& decoding) {
            if (decoding.rows == 0)
                progress.at(Step::rows, decoding.bytesRead, decoding.bytes);
            else
                progress.at(Step::entries, decoding.entriesMade, decoding.rows);
        });
    std::vector<ImportedEntry> rows;
    rows.reserve(decoded.size());
    for (VocabularyEntry& entry : decoded) {
        std::string folded = platform::unicode::caseFolded(entry.phrase);
        rows.push_back({std::move(entry), std::move(folded)});
        if (rows.size() % kRowsReported == 0)
            progress.at(Step::fold, rows.size(), decoded.size());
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
// the phrases of a long vocabulary and copying it take long: this runs off the main thread, telling
// `progress` when given.
MergedImport merged(const Vocabulary& base, const std::vector<ImportedEntry>& rows,
                    ImportProgress* progress = nullptr) {
    // The base's phrases are folded and the rows merged: as many steps as there are of both.
    const std::size_t steps = base.size() + rows.size();
    std::size_t step = 0;
    const auto stepped = [&] {
        if (progress && ++step % kRowsReported == 0)
            progress->at(ImportStep::merge, step, steps);
    };
    MergedImport merge;
    std::vector<VocabularyEntry> vocabulary;
    vocabulary.reserve(base.size() + rows.size());
    vocabulary.assign(base.begin(), base.end());
    std::unordered_map<std::string, std::size_t> firstWithPhrase;
    firstWithPhrase.reserve(base.size() + rows.size());
    for (std::size_t index = 0; index < base.size(); ++index) {
        firstWithPhrase.try_emplace(platform::unicode::caseFolded(base[index].phrase), index);
        stepped();
    }
    for (const ImportedEntry& row : rows) {
        stepped();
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
    // The status says at once that the file is imported, then how far the import is, until it ends.
    const std::uint64_t import = beginSaying(vocabularyImportStatus_, importingStatus(0));
    vocabularyImportTask_ =
        platform::spawn(queue_, [this, file = *file, import] { return runVocabularyImport(file, import); });
}

platform::Task<void> AppStore::runVocabularyImport(std::filesystem::path file, std::uint64_t import) {
    // The main thread only takes the merged vocabulary in: the file is read and merged into the vocabulary
    // as it is now beside it, and merged again when the vocabulary changed meanwhile, here once that has
    // happened twice, so that the import ends.
    Vocabulary base = library_.vocabulary; // a copy of its runs: the merge reads them on another thread
    std::vector<ImportedEntry> rows;
    MergedImport merge;
    // How far the import is goes to the status, as long as nothing else has said something since.
    auto progress = std::make_shared<ImportProgress>(
        kImportSteps, percentSayer(vocabularyImportStatus_, import, &AppStore::importingStatus));
    // Said when the import ends without a status of its own.
    const auto unsaid = [this, import] { endSaying(vocabularyImportStatus_, import); };
    auto reading = platform::background([file, base, progress] {
        std::vector<ImportedEntry> read = readImport(file, *progress);
        MergedImport readMerge = merged(base, read, progress.get());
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
    // A save that fails for good takes back this import alone: what was added or edited meanwhile stays. One
    // the store keeps to save again stays, in effect, and lands with that save; the status and the dialog
    // of the kept save say so. Shared, not copied with each use: it may hold as many entries as the
    // vocabulary.
    const auto imported = std::make_shared<const ListChange<VocabularyEntry>>(std::move(merge.addedIDs),
                                                                              std::move(merge.edited));
    const auto restore = [imported](LibraryState& library) { imported->undo(library.vocabulary); };
    const auto ended = [this, restore, unsaid, import, count = rows.size(), added](bool saved) {
        if (!saved && !changeNotSaved(restore)) {
            unsaid();
            return;
        }
        refreshLocalWhisperWarmth(false);
        if (saved && saying(vocabularyImportStatus_, import))
            setStatus("Imported " + std::to_string(count) + " vocabulary entries · " + std::to_string(added) +
                      " new");
    };
    if (!persist(library_, ended)) {
        updateLibrary(restore);
        unsaid();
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

std::uint64_t AppStore::beginSaying(WorkStatus& work, std::string status) {
    // The status the work replaced, not that of an older piece of it, comes back when it ends.
    if (status_ != work.said)
        work.replaced = status_;
    work.said = std::move(status);
    setStatus(work.said);
    return ++work.begun;
}

bool AppStore::saying(const WorkStatus& work, std::uint64_t piece) const {
    return piece == work.begun && status_ == work.said;
}

void AppStore::keepSaying(WorkStatus& work, std::uint64_t piece, std::string status) {
    if (!saying(work, piece))
        return;
    work.said = std::move(status);
    setStatus(work.said);
}

void AppStore::sayEnd(WorkStatus& work, std::string status) {
    work.said = std::move(status);
    setStatus(work.said);
}

void AppStore::endSaying(const WorkStatus& work, std::uint64_t piece) {
    if (saying(work, piece))
        setStatus(work.replaced);
}

std::function<void(int)> AppStore::percentSayer(WorkStatus& work, std::uint64_t piece,
                                                std::string (*text)(int percent)) {
    return [queue = &queue_, alive = lifetime(), this, &work, piece, text](int percent) {
        queue->post([alive, this, &work, piece, text, percent] {
            if (!alive.expired())
                keepSaying(work, piece, text(percent));
        });
    };
}

std::string AppStore::importingStatus(int percent) {
    return std::string(kVocabularyImportingStatus) + " " + std::to_string(percent) + "%";
}

std::string AppStore::exportingStatus(int percent) {
    return std::string(kVocabularyExportingStatus) + " " + std::to_string(percent) + "%";
}

void AppStore::exportVocabulary() {
    platform::SaveFileRequest request;
    request.allowedTypes = {platform::FileType::commaSeparatedText};
    request.proposedName = "Lumaret-vocabulary.csv";
    const auto file = fileChooser_->chooseFileToSave(request);
    if (!file)
        return;
    // An export still under way, perhaps waiting for ever on a file system that stopped answering, never
    // keeps the user from exporting: it is given up, leaving its file as it was, and the file chosen now is
    // written.
    vocabularyExportTask_.cancel();
    // The status says at once that the file is written, then how far it is, until it is. A successful export
    // says nothing of its own: the status it replaced comes back.
    const std::uint64_t exported = beginSaying(vocabularyExportStatus_, exportingStatus(0));
    vocabularyExportTask_ = platform::spawn(
        queue_, [this, file = *file, exported] { return runVocabularyExport(file, exported); });
}

platform::Task<void> AppStore::runVocabularyExport(std::filesystem::path file, std::uint64_t exported) {
    // The main thread only hands over the vocabulary's runs: they are encoded and written beside it, piece by
    // piece, so that the file's text is never held whole.
    auto progress = std::make_shared<Progress<ExportStep>>(
        kExportSteps, percentSayer(vocabularyExportStatus_, exported, &AppStore::exportingStatus));
    auto writing =
        platform::background([file, shared = library_.vocabulary, progress](std::stop_token stop) mutable {
            // Dropped on this thread: the vocabulary may have changed meanwhile, leaving the runs to this
            // copy.
            const Vocabulary entries = std::move(shared);
            platform::private_files::writeAtomicallyInPieces(file, [&](const auto& write) {
                VocabularyCSV::encodeInPieces(entries, kExportPieceBytes,
                                              [&](std::string_view piece, std::size_t done) {
                                                  if (stop.stop_requested())
                                                      throw platform::CancellationError();
                                                  write(piece);
                                                  progress->at(ExportStep::write, done, entries.size());
                                              });
            });
        });
    try {
        co_await std::move(writing);
    } catch (const platform::CancellationError&) {
        throw; // given up for a newer export, or the store is going
    } catch (const std::exception& failure) {
        // The status line says so where the user looks, not only the error log.
        setError(failure.what());
        sayEnd(vocabularyExportStatus_, std::string(kVocabularyExportFailedStatus) + failure.what());
        co_return;
    }
    endSaying(vocabularyExportStatus_, exported);
}

} // namespace vellorquin
