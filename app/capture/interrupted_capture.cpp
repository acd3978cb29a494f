#include "app/capture/interrupted_capture.h"

#include "app/capture/mixed_tracks.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/audio/interrupted_recording.h"
#include "platform/date.h"
#include "platform/file_descriptor.h"
#include "platform/file_removal.h"
#include "platform/file_status.h"

#include <algorithm>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vellorquin {
namespace {

// The file's last modification; now when it cannot be examined.
platform::Date lastWritten(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return platform::Date::now();
    return platform::Date::fromTimespec(status.st_mtim);
}

// The mark left beside a capture before it is mended.
std::filesystem::path mendingMark(const std::filesystem::path& capture) {
    return capture.parent_path() / ("." + capture.filename().string() + ".mending");
}

// Leaves the mark on the disk; where it cannot (the disk full) the capture is mended all the same.
void leaveMark(const std::filesystem::path& mark) {
    const platform::FileDescriptor file(
        ::open(mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() >= 0)
        ::fsync(file.get());
}

} // namespace

std::vector<InterruptedCapture> interruptedCaptures(const std::vector<std::filesystem::path>& entries) {
    // The tracks a marked mix holds, whether the mix is still here or kept already.
    std::set<std::filesystem::path> marked;
    std::set<std::filesystem::path> held;
    for (const std::filesystem::path& entry : entries)
        if (const std::optional<MixedTracks> mixed = mixedTracksMarkedBy(entry)) {
            marked.insert(mixed->mix);
            held.insert(mixed->tracks.begin(), mixed->tracks.end());
        }
    std::vector<InterruptedCapture> captures;
    std::vector<InterruptedCapture> rest; // the captures no mark speaks for
    for (const std::filesystem::path& entry : entries)
        if (const std::optional<CaptureKind> kind = captureKindOf(entry.filename().string());
            kind && !held.contains(entry) && platform::isRegularFileEntry(entry))
            (marked.contains(entry) ? captures : rest).push_back({entry, *kind});
    const auto any = [&rest](CaptureKind kind) {
        return std::ranges::any_of(
            rest, [kind](const InterruptedCapture& capture) { return capture.kind == kind; });
    };
    const bool microphone = any(CaptureKind::meetingMicrophone);
    const bool system = any(CaptureKind::meetingSystem);
    // A mix without a mark beside both tracks was cut short, or not known to be whole: the tracks hold the
    // meeting. Beside one track alone it is a mix of an earlier version, which removed the tracks one after
    // the other once its mix was whole: that track is in the mix.
    if (microphone && system)
        std::erase_if(
            rest, [](const InterruptedCapture& capture) { return capture.kind == CaptureKind::meetingMix; });
    else if (any(CaptureKind::meetingMix))
        std::erase_if(rest, [](const InterruptedCapture& capture) {
            return capture.kind == CaptureKind::meetingMicrophone ||
                   capture.kind == CaptureKind::meetingSystem;
        });
    std::ranges::copy(rest, std::back_inserter(captures));
    // In the order given.
    std::ranges::sort(captures, {}, [&entries](const InterruptedCapture& capture) {
        return std::ranges::find(entries, capture.file) - entries.begin();
    });
    return captures;
}

std::vector<std::filesystem::path> heldByMarkedMixes(const std::vector<std::filesystem::path>& entries) {
    std::vector<std::filesystem::path> held;
    for (const std::filesystem::path& entry : entries)
        if (const std::optional<MixedTracks> mixed = mixedTracksMarkedBy(entry))
            for (const std::filesystem::path& track : mixed->tracks)
                if (std::ranges::find(entries, track) != entries.end())
                    held.push_back(track);
    return held;
}

CompletedCapture completeInterruptedCapture(const InterruptedCapture& capture, CompletedBy by) {
    using platform::audio::InterruptedRecording;
    using platform::audio::Mending;
    // Read before mending, which writes to the file.
    const platform::Date endedAt = lastWritten(capture.file);
    const bool wav = capture.kind == CaptureKind::dictation || capture.kind == CaptureKind::meetingMicrophone;
    const auto complete = [&capture, wav](Mending mending) {
        return wav ? platform::audio::completeInterruptedWav(capture.file, mending)
                   : platform::audio::completeInterruptedM4a(capture.file, mending);
    };
    // A capture found whole was finished by its recorder, unless an earlier start left its mark: that start
    // made it whole, and ended before it was kept. The mark goes on the disk before mending, only beside a
    // capture that is to be mended: a start that ends at any instant leaves none beside one found whole.
    const std::filesystem::path mark = mendingMark(capture.file);
    const bool mendedBefore = by == CompletedBy::aLaterStart && platform::entryExists(mark);
    InterruptedRecording outcome = complete(Mending::examine);
    if (outcome != InterruptedRecording::whole) {
        if (by == CompletedBy::aLaterStart && !mendedBefore && outcome == InterruptedRecording::readable)
            leaveMark(mark);
        outcome = complete(Mending::mend);
    }
    const bool whole = outcome == InterruptedRecording::whole && !mendedBefore;
    if (outcome == InterruptedRecording::empty)
        return {false, 0, endedAt};
    try {
        return {true, platform::audio::probe(capture.file).duration(), endedAt, whole};
    } catch (const platform::audio::AudioFileError& error) {
        using Kind = platform::audio::AudioFileErrorKind;
        // No audio can be read from it (a header cut short, an index without a fragment): nothing to keep.
        if (error.kind() == Kind::emptyFile || error.kind() == Kind::notAudio ||
            error.kind() == Kind::noAudioTrack)
            return {false, 0, endedAt};
        if (error.kind() == Kind::cannotOpen)
            throw;
        return {true, 0, endedAt, whole};
    }
}

void removeInterruptedCapture(const std::filesystem::path& capture) {
    platform::removeIgnoringErrors(capture);
    platform::removeIgnoringErrors(mendingMark(capture));
}

} // namespace vellorquin
