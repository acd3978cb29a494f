#include "app/core/app_store.h"
#include "app/core/list_change.h"
#include "app/dictation/processing_task.h"
#include "platform/private_files.h"
#include "platform/unicode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;

constexpr auto kPlaybackCheckInterval = 200ms;

// The calendar date of a moment in UTC, as "YYYY-MM-DD".
std::string utcCalendarDate(platform::Date date) {
    using namespace std::chrono;
    const auto moment = sys_seconds(seconds(static_cast<std::int64_t>(std::floor(date.unixSeconds()))));
    const year_month_day day{floor<days>(moment)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

bool isReadableFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    return std::ifstream(path, std::ios::binary).good();
}

} // namespace

void AppStore::replayAudio(const Transcript& transcript) {
    if (busy() || !transcript.audioPath)
        return;
    stopPlayback();
    try {
        player_ = makePlayer_(recordingFile(*transcript.audioPath));
    } catch (const std::exception& failure) {
        setError(failure.what());
        return;
    }
    if (!player_->play()) {
        setError("This recording could not be played.");
        return;
    }
    setPlayingTranscriptID(transcript.id);
    playbackTimer_ =
        platform::RepeatingTimer::schedule(queue_, kPlaybackCheckInterval, [this, alive = lifetime()] {
            if (alive.expired())
                return;
            if (!player_ || !player_->isPlaying())
                stopPlayback();
        });
}

void AppStore::stopPlayback() {
    playbackTimer_.invalidate();
    playbackTimer_ = {};
    if (player_)
        player_->stop();
    player_.reset();
    setPlayingTranscriptID(std::nullopt);
}

void AppStore::reprocess(const Transcript& transcript, std::optional<DictationMode> mode) {
    if (!transcript.audioPath || !isReadableFile(recordingFile(*transcript.audioPath))) {
        setError("No retained audio is available for this transcript.");
        return;
    }
    stopPlayback();
    process({
        .audio = *transcript.audioPath,
        .duration = transcript.duration,
        .mode = std::move(mode),
        .isMeeting = transcript.isMeeting,
        .owned = false,
        .replacing = transcript.id,
        // An entry that awaited its transcription says so in its title; the transcribed one must not.
        .meetingTitle = transcript.isMeeting
                            ? std::optional<std::string>(ProcessingTask::meetingTitleOf(transcript.title))
                            : std::nullopt,
    });
}

void AppStore::deleteTranscript(const Transcript& transcript) {
    if (busy())
        return;
    stopPlayback();
    // Read before the entry goes: `transcript` may be the history's own entry.
    const platform::Uuid id = transcript.id;
    // The audio goes only once the history without the entry is on disk. A deletion whose save failed for
    // good puts the entries back where they were, counted from the oldest entry: newer ones may have come
    // since; one whose save is tried again stays deleted and lands with it.
    const std::size_t count = library_.history.size();
    std::vector<std::pair<std::size_t, TranscriptHistory::Entry>> removed; // entries older than it, entry
    for (std::size_t index = count; index-- > 0;)
        if (library_.history[index].id == id)
            removed.emplace_back(count - index - 1, library_.history.shared(index));
    if (removed.empty())
        return;
    updateLibrary([&id](LibraryState& library) {
        library.history.removeIf([&id](const Transcript& entry) { return entry.id == id; });
    });
    const auto restore = [id, removed](LibraryState& library) {
        TranscriptHistory& entries = library.history;
        if (std::any_of(entries.begin(), entries.end(),
                        [&id](const Transcript& entry) { return entry.id == id; }))
            return;
        for (const auto& [older, entry] : removed)
            entries.insert(entries.end() - static_cast<std::ptrdiff_t>(std::min(older, entries.size())),
                           entry);
    };
    // Its recording goes with the save once nothing refers to it (see persist).
    const auto ended = [this, restore](bool saved) {
        if (!saved)
            changeNotSaved(restore);
    };
    if (!persistHistory(ended))
        updateLibrary(restore);
}

void AppStore::clearHistory() {
    if (busy())
        return;
    stopPlayback();
    const TranscriptHistory before = library_.history;
    updateLibrary([](LibraryState& library) { library.history.clear(); });
    // The audio goes only once the empty history is on disk (see persist); a clearing whose save failed for
    // good puts the entries back after any added meanwhile, and one whose save is tried again stays.
    const auto restore = [before](LibraryState& library) {
        for (std::size_t index = 0; index < before.size(); ++index)
            library.history.insert(library.history.end(), before.shared(index));
    };
    const auto ended = [this, restore](bool saved) {
        if (!saved)
            changeNotSaved(restore);
    };
    if (!persistHistory(ended))
        updateLibrary(restore);
}

void AppStore::importAudio(bool asMeeting) {
    if (busy())
        return;
    platform::OpenFileRequest request;
    request.allowedTypes = {platform::FileType::audio, platform::FileType::movie};
    const auto file = fileChooser_->chooseFileToOpen(request);
    if (!file)
        return;
    process({
        .audio = *file,
        .duration = 0,
        .isMeeting = asMeeting,
        .owned = false,
        .meetingTitle = asMeeting ? std::optional<std::string>(file->stem().string()) : std::nullopt,
    });
}

void AppStore::exportTranscript(const Transcript& transcript) {
    platform::SaveFileRequest request;
    request.allowedTypes = {platform::FileType::plainText};
    request.proposedName = "Lumaret-" + utcCalendarDate(transcript.date) + ".txt";
    const auto file = fileChooser_->chooseFileToSave(request);
    if (!file)
        return;
    try {
        platform::private_files::writeAtomically(*file, transcript.text);
    } catch (const std::exception& failure) {
        setError(failure.what());
    }
}

bool AppStore::saveTranscriptEdits(const Transcript& transcript, const std::string& text,
                                   const std::vector<CorrectionSuggestion>& corrections,
                                   std::function<void(SaveOutcome)> saved) {
    if (busy())
        return false;
    const auto entry =
        std::find_if(library_.history.begin(), library_.history.end(),
                     [&](const Transcript& candidate) { return candidate.id == transcript.id; });
    if (entry == library_.history.end())
        return false;
    if (platform::unicode::trimmed(text).empty())
        return false;
    const auto suggestions = CorrectionLearning::suggestions(entry->text, text, entry->raw);
    for (const CorrectionSuggestion& correction : corrections) {
        if (std::find(suggestions.begin(), suggestions.end(), correction) == suggestions.end()) {
            setError("Review corrections generated from this transcript's current edits before saving.");
            return false;
        }
    }

    const auto index = static_cast<std::size_t>(entry - library_.history.begin());
    const TranscriptHistory::Entry original = library_.history.shared(index);
    const Vocabulary vocabularyBefore = library_.vocabulary;
    updateLibrary([&](LibraryState& library) {
        library.history.edit(index, [&](Transcript& edited) {
            edited.text = text;
            if (!transcript.isMeeting)
                edited.title = platform::unicode::firstCharacters(text, 64);
        });
        for (const CorrectionSuggestion& correction : corrections) {
            const auto existing = std::find_if(
                library.vocabulary.begin(), library.vocabulary.end(), [&](const VocabularyEntry& v) {
                    return platform::unicode::equalsIgnoringCase(v.phrase, correction.phrase);
                });
            if (existing != library.vocabulary.end())
                library.vocabulary.edit(existing.index(), [&](VocabularyEntry& learned) {
                    learned.replacement = correction.replacement;
                });
            else
                library.vocabulary.push_back(
                    VocabularyEntry{platform::Uuid::random(), correction.phrase, correction.replacement});
        }
    });
    // What a save that fails for good puts back: the entry as it was, unless it was edited again since, and
    // the corrections it learned. One the store keeps to save again stays, shown, and lands with that save.
    const auto restore = [original, changed = library_.history.shared(index),
                          learned =
                              ListChange(vocabularyBefore, library_.vocabulary)](LibraryState& library) {
        for (std::size_t at = 0; at < library.history.size(); ++at)
            if (library.history[at].id == original->id) {
                if (library.history.shared(at) == changed)
                    library.history.replace(at, original);
                break;
            }
        learned.undo(library.vocabulary);
    };

    // Said once the edits are on disk.
    const auto ended = [this, restore, text, learned = corrections.size(), said = status_,
                        saved = std::move(saved)](bool done) {
        const SaveOutcome outcome = done                      ? SaveOutcome::saved
                                    : changeNotSaved(restore) ? SaveOutcome::keptForRetry
                                                              : SaveOutcome::failed;
        // Kept to be saved again, the edit is in effect as a saved one; taken back, the sheet stays open with
        // the text.
        if (outcome != SaveOutcome::failed) {
            if (learned > 0)
                refreshLocalWhisperWarmth(false);
            setLatestText(text);
        }
        if (done)
            setStatusAfterSave(said, learned == 0 ? std::string("Transcript edits saved")
                                                  : "Transcript saved · " + std::to_string(learned) +
                                                        " vocabulary corrections added");
        if (saved)
            saved(outcome);
    };
    if (!(corrections.empty() ? persistHistory(ended) : persist(library_, ended))) {
        updateLibrary(restore);
        return false;
    }
    return true;
}

} // namespace vellorquin
