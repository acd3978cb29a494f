#pragma once

#include "app/capture/capture_folder.h"
#include "platform/date.h"

#include <filesystem>
#include <vector>

namespace vellorquin {

// A capture that a run of the program left in its capture folder when it ended without finishing it (killed,
// crashed, or the computer lost its power).
struct InterruptedCapture {
    std::filesystem::path file;
    CaptureKind kind;

    friend bool operator==(const InterruptedCapture&, const InterruptedCapture&) = default;
};

// The captures among the entries of a folder that a run kept its captures in, in the order given: regular
// files named as captures. Everything else there is the run's scratch (previews, the work folders of
// transcription and speaker labelling, downloads), copies of what is kept elsewhere or no audio at all. A
// meeting's mix marked as whole holds the meeting, and the tracks its mark names do not count, whether the
// mix is still there or was kept already (see mixed_tracks.h). A mix without a mark beside both tracks does
// not count (it may have been cut short); beside one track alone (an earlier version removed the tracks one
// after the other once its mix was whole) the mix holds the meeting and the track does not count.
std::vector<InterruptedCapture> interruptedCaptures(const std::vector<std::filesystem::path>& entries);

// The tracks among the entries that a marked mix holds: they stay until their mix is kept, and go with it
// (or with their run's folder).
std::vector<std::filesystem::path> heldByMarkedMixes(const std::vector<std::filesystem::path>& entries);

// What a capture holds once completed.
struct CompletedCapture {
    bool holdsAudio = true; // false: no audio that can be read (not a frame, or a header cut short)
    double duration = 0;    // seconds; 0 when the file cannot be read as it is
    platform::Date endedAt; // when the capture was last written to
    bool whole = false;     // its recorder had finished it: the capture ended, the run did not end it
};

// Who completes a capture: the run that made it (its disk refused the audio), or a later start.
enum class CompletedBy { itsRun, aLaterStart };

// Makes the capture readable as far as it got (platform/audio/interrupted_recording.h) and measures it; a
// file that cannot be mended is left as it is, and holds audio if its audio can be read, however short. A
// later start leaves a mark beside it (".<name>.mending") before mending it, which tells the start after it,
// should this one end before the capture is kept, that the capture was not whole. Blocking. Throws
// platform::audio::AudioFileError when the file cannot be opened or written.
CompletedCapture completeInterruptedCapture(const InterruptedCapture& capture,
                                            CompletedBy by = CompletedBy::itsRun);

// Removes a capture that is kept elsewhere or holds nothing, with its mark.
void removeInterruptedCapture(const std::filesystem::path& capture);

} // namespace vellorquin
