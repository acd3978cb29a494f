#include "app/core/app_store.h"
#include "app/core/list_change.h"
#include "app/library/vocabulary_csv.h"
#include "platform/error.h"
#include "platform/private_files.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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

} // namespace

void AppStore::importVocabulary() {
    platform::OpenFileRequest request;
    request.allowedTypes = {platform::FileType::commaSeparatedText, platform::FileType::plainText};
    const auto file = fileChooser_->chooseFileToOpen(request);
    if (!file)
        return;
    std::vector<VocabularyEntry> decoded;
    try {
        decoded = VocabularyCSV::decode(readUtf8File(*file));
    } catch (const std::exception& failure) {
        setError(failure.what());
        return;
    }

    const std::vector<VocabularyEntry> before = library_.vocabulary;
    std::size_t added = 0;
    updateLibrary([&](LibraryState& library) {
        for (VocabularyEntry& entry : decoded) {
            const auto existing = std::find_if(
                library.vocabulary.begin(), library.vocabulary.end(), [&](const VocabularyEntry& v) {
                    return platform::unicode::equalsIgnoringCase(v.phrase, entry.phrase);
                });
            if (existing != library.vocabulary.end()) {
                existing->replacement = entry.replacement;
            } else {
                library.vocabulary.push_back(entry);
                ++added;
            }
        }
    });
    // A save that fails takes back this import alone: what was added or edited meanwhile stays.
    const auto restore = [imported = ListChange(before, library_.vocabulary)](LibraryState& library) {
        imported.undo(library.vocabulary);
    };
    const auto ended = [this, restore, count = decoded.size(), added, said = status_](bool saved) {
        if (!saved)
            return undoUnsaved(restore);
        refreshLocalWhisperWarmth(false);
        setStatusAfterSave(said, "Imported " + std::to_string(count) + " vocabulary entries · " +
                                     std::to_string(added) + " new");
    };
    if (!persist(library_, ended))
        updateLibrary(restore);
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
