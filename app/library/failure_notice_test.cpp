#include "app/library/failure_notice.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

TEST(FailureNotice, SaysTheReasonFirstAndNoPath) {
    struct Case {
        const char* message;
        const char* notice;
    };
    const Case cases[] = {
        // A start refused on a full disk.
        {"Could not write the audio file \"/home/ann/.cache/Vellorquin/Temporary/run-1f/dictation-2a.wav\": "
         "No "
         "space left on device.",
         "No space left on device. Could not write the audio file."},
        {"System audio: Could not write the audio file \"/tmp/a b/run-1/meeting.m4a\": File too large.",
         "File too large. System audio: Could not write the audio file."},
        // Sentences before and after the one with the path keep their places.
        {"Recording stopped. Could not create the audio file \"/x/y.wav\": Permission denied. Check the "
         "folder.",
         "Recording stopped. Permission denied. Could not create the audio file. Check the folder."},
        {"Could not write the audio file \"/x/y.wav\": no space left\nRecording saved in History for "
         "playback "
         "and retry: /home/ann/.local/share/Vellorquin/Recordings/a.wav",
         "No space left. Could not write the audio file.\nRecording saved in History for playback and retry"},
        // Paths without a reason go with the word that leads to them.
        {"The recording is preserved at /home/ann/Recordings/a.wav, but its history entry could not be "
         "saved.",
         "The recording is preserved, but its history entry could not be saved."},
        {"Could not move /a/b.wav to /c/d.wav: No space left on device. The recording is preserved at "
         "/a/b.wav "
         "and moves to its history entry at the next start.",
         "No space left on device. Could not move. The recording is preserved and moves to its history entry "
         "at "
         "the next start."},
        {"The file \"/home/ann/My talk.m4a\" holds no audio.", "The file holds no audio."},
        // Paths that hold spaces, a user's folders (our own file names never do), quoted or bare: all of each
        // goes, and the reason after it still comes first.
        {"Could not move a file to /home/ann/Meeting Recordings/1B1C8E2A.m4a: No space left on device. The "
         "recording is preserved at /home/ann/.cache/Vellorquin/Temporary/run-1f/meeting.m4a and moves to "
         "its "
         "history entry at the next start.",
         "No space left on device. Could not move a file. The recording is preserved and moves to its "
         "history "
         "entry at the next start."},
        {"Could not write /home/Ann Lee/My  Meeting Recordings/2A.wav: no space left\nRecording saved in "
         "History for playback and retry: /home/Ann Lee/My  Meeting Recordings/2A.wav",
         "No space left. Could not write.\nRecording saved in History for playback and retry"},
        {"Could not move /home/Ann Lee/.cache/run-1/a.wav to /home/Ann Lee/Meeting Recordings/a.wav: "
         "Permission denied.",
         "Permission denied. Could not move."},
        {"Could not copy /home/Ann Lee/a.wav into the folder /home/Ann Lee/Meeting Recordings: Permission "
         "denied.",
         "Permission denied. Could not copy into the folder."},
        {"Could not create /home/Ann Lee/Meeting Recordings: No space left on device.",
         "No space left on device. Could not create."},
        {"The recording is preserved at /home/Ann Lee/Meeting Recordings/a.wav, but its history entry could "
         "not "
         "be saved.",
         "The recording is preserved, but its history entry could not be saved."},
        {"Recording stopped. The recording is preserved at /home/Ann Lee/Meeting Recordings/a.wav and moves "
         "to "
         "its history entry at the next start.",
         "Recording stopped. The recording is preserved and moves to its history entry at the next start."},
        {"Recording stopped. The audio is kept at /home/Ann Lee/Meeting Recordings/a.wav. Check the folder.",
         "Recording stopped. The audio is kept. Check the folder."},
        {"Could not write the audio file \"/home/Ann Lee/Meeting Recordings/run-1f/dictation-2a.wav\": No "
         "space left on device.",
         "No space left on device. Could not write the audio file."},
        {"The recording is preserved at \"/home/Ann Lee/My Meeting Recordings/a.wav\", but its history entry "
         "could not be saved.",
         "The recording is preserved, but its history entry could not be saved."},
        {"Recording stopped. The audio is kept at \"/home/Ann Lee/Meeting Recordings/a.wav\". Check the "
         "folder.",
         "Recording stopped. The audio is kept. Check the folder."},
        // A path without spaces ends where the message's own words go on, up to another path or an address.
        {"Could not upload /home/ann/a.wav to https://api.example.com/v1/audio: timed out.",
         "Could not upload to https://api.example.com/v1/audio: timed out."},
        // Nothing to move or take out.
        {"No speech was recognized. Check the audio input or language, then retry from History.",
         "No speech was recognized. Check the audio input or language, then retry from History."},
        {"Could not reach https://api.example.com/v1/audio: timed out.",
         "Could not reach https://api.example.com/v1/audio: timed out."},
        {"Recording stopped: No space left on device. The audio recorded until then is kept in History.",
         "Recording stopped: No space left on device. The audio recorded until then is kept in History."},
        {"1/2 of the meeting was kept.", "1/2 of the meeting was kept."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureNotice(c.message), c.notice) << c.message;
}

} // namespace
} // namespace vellorquin
