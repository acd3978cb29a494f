#include "app/core/app_store.h"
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
        player_ = makePlayer_(std::filesystem::path(*transcript.audioPath));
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
    if (!transcript.audioPath || !isReadableFile(*transcript.audioPath)) {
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
        .meetingTitle = transcript.isMeeting ? std::optional<std::string>(transcript.title) : std::nullopt,
    });
}

void AppStore::deleteTranscript(const Transcript& transcript) {
    if (busy())
        return;
    stopPlayback();
    // Read before the entry goes: `transcript` may be the history's own entry.
    const platform::Uuid id = transcript.id;
    const std::optional<std::string> audioPath = transcript.audioPath;
    const TranscriptHistory before = library_.history;
    updateLibrary([&id](LibraryState& library) {
        library.history.removeIf([&id](const Transcript& entry) { return entry.id == id; });
    });
    if (!persistHistory()) {
        updateLibrary([&before](LibraryState& library) { library.history = before; });
        return;
    }
    if (audioPath)
        removeManagedAudioIfUnreferenced(*audioPath);
}

void AppStore::clearHistory() {
    if (busy())
        return;
    stopPlayback();
    const TranscriptHistory before = library_.history;
    updateLibrary([](LibraryState& library) { library.history.clear(); });
    if (!persistHistory()) {
        updateLibrary([&before](LibraryState& library) { library.history = before; });
        return;
    }
    std::vector<std::filesystem::path> files;
    for (const Transcript& entry : before)
        if (entry.audioPath)
            files.emplace_back(*entry.audioPath);
    removeUnreferencedManagedAudio(files);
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
                                   const std::vector<CorrectionSuggestion>& corrections) {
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

    const LibraryState before = library_;
    const auto index = static_cast<std::size_t>(entry - library_.history.begin());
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
                existing->replacement = correction.replacement;
            else
                library.vocabulary.push_back(
                    VocabularyEntry{platform::Uuid::random(), correction.phrase, correction.replacement});
        }
    });

    const bool saved = corrections.empty() ? persistHistory() : persist(library_);
    if (!saved) {
        setLibrary(before);
        return false;
    }
    if (!corrections.empty())
        refreshLocalWhisperWarmth(false);
    setLatestText(text);
    if (corrections.empty())
        setStatus("Transcript edits saved");
    else
        setStatus("Transcript saved · " + std::to_string(corrections.size()) +
                  " vocabulary corrections added");
    return true;
}

} // namespace vellorquin
